// The style sheet, script and icon sprite of the HTML report. Dark theme, system font stack;
// everything the page needs is here.
#include "core/html/assets.h"

namespace quorvela::core::inline html::html_assets {

const std::string_view kFavicon =
    "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'%3E"
    "%3Crect x='2' y='4.5' width='20' height='3' rx='1.5' fill='%2351cd78'/%3E"
    "%3Crect x='2' y='10.5' width='14' height='3' rx='1.5' fill='%23f5b74c'/%3E"
    "%3Crect x='2' y='16.5' width='9' height='3' rx='1.5' fill='%23f76f61'/%3E%3C/svg%3E";

const std::string_view kSprite =
    R"(<svg class="sprite" aria-hidden="true" style="position:absolute;width:0;height:0;overflow:hidden">)"
    R"(<symbol id="icon-arrow" viewBox="0 0 24 24"><path d="M9 6l6 6-6 6" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></symbol>)"
    R"(<symbol id="icon-ref" viewBox="0 0 24 24"><path d="M10 14a4 4 0 0 0 5.66 0l3-3a4 4 0 0 0-5.66-5.66l-1 1M14 10a4 4 0 0 0-5.66 0l-3 3a4 4 0 0 0 5.66 5.66l1-1" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></symbol>)"
    R"(<symbol id="icon-close" viewBox="0 0 24 24"><path d="M6 6l12 12M18 6L6 18" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round"/></symbol>)"
    R"(<symbol id="icon-check" viewBox="0 0 24 24"><path d="M5 12.5l4.5 4.5L19 7.5" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/></symbol>)"
    R"(<symbol id="icon-half" viewBox="0 0 24 24"><circle cx="12" cy="12" r="8" fill="none" stroke="currentColor" stroke-width="2.5"/><path d="M12 4a8 8 0 0 1 0 16z" fill="currentColor"/></symbol>)"
    R"(<symbol id="icon-x" viewBox="0 0 24 24"><path d="M6.5 6.5l11 11M17.5 6.5l-11 11" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round"/></symbol>)"
    R"(<symbol id="icon-search" viewBox="0 0 24 24"><circle cx="10.5" cy="10.5" r="6.5" fill="none" stroke="currentColor" stroke-width="2"/><path d="M15.5 15.5L20 20" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></symbol>)"
    R"(<symbol id="qv-mark" viewBox="0 0 24 24"><rect x="2" y="4.5" width="20" height="3" rx="1.5" fill="#51cd78"/><rect x="2" y="10.5" width="14" height="3" rx="1.5" fill="#f5b74c"/><rect x="2" y="16.5" width="9" height="3" rx="1.5" fill="#f76f61"/></symbol>)"
    R"(</svg>)";

const std::string_view kStyle = R"CSS(
:root {
  --bg: #111418; --surface: #181c22; --surface-2: #1f242c; --surface-3: #272d37;
  --border: #2c333e; --border-strong: #3a4350;
  --text: #e6e9ee; --text-2: #aab2bf; --text-3: #7b8594;
  --success: #51cd78; --warning: #f5b74c; --danger: #f76f61; --info: #5aa9f7; --brand: #8f7cf7;
  --m-get: #5aa9f7; --m-put: #f5b74c; --m-post: #51cd78; --m-delete: #f76f61; --m-patch: #c58af9;
  --m-options: #7b8594; --m-head: #47c6c6; --m-trace: #e48ac0; --m-query: #9fd36a;
  --font: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, "Noto Sans",
    "Liberation Sans", sans-serif;
  --mono: ui-monospace, SFMono-Regular, Menlo, Consolas, "DejaVu Sans Mono", "Liberation Mono",
    monospace;
  --fs-xs: 11px; --fs-s: 12.5px; --fs-m: 14px; --fs-l: 18px; --fs-xl: 26px;
  --sp-1: 4px; --sp-2: 8px; --sp-3: 12px; --sp-4: 16px; --sp-5: 24px; --sp-6: 32px;
  --r-s: 6px; --r-m: 10px; --r-l: 14px;
  --shadow: 0 1px 2px rgba(0,0,0,.35), 0 6px 20px rgba(0,0,0,.25);
}
* { box-sizing: border-box; }
html { background: var(--bg); }
body { margin: 0; font-family: var(--font); font-size: var(--fs-m); color: var(--text);
  background: var(--bg); line-height: 1.45; -webkit-font-smoothing: antialiased; }
a { color: var(--info); }
svg { flex: none; }
.sr-only { position: absolute; width: 1px; height: 1px; padding: 0; margin: -1px; overflow: hidden;
  clip: rect(0,0,0,0); white-space: nowrap; border: 0; }
.container { max-width: 1180px; margin: 0 auto; padding: 0 var(--sp-4); }

/* Any element with --pct (0 to 100) takes a colour from danger through warning to success. */
.magnitude {
  --t1: clamp(0%, calc(var(--pct, 0) * 2%), 100%);
  --t2: clamp(0%, calc((var(--pct, 0) - 50) * 2%), 100%);
  --mag: color-mix(in srgb, var(--success) var(--t2),
    color-mix(in srgb, var(--warning) var(--t1), var(--danger)));
}
.state-neutral { --mag: var(--text-3); }

header.container { display: flex; align-items: flex-end; justify-content: space-between;
  gap: var(--sp-4); padding-top: var(--sp-6); padding-bottom: var(--sp-5); flex-wrap: wrap; }
.header-title .logotype { display: flex; align-items: center; gap: var(--sp-3);
  font-size: var(--fs-xl); font-weight: 650; letter-spacing: -.01em; word-break: break-word; }
.qv-header-mark { width: 30px; height: 30px; }
.subtitle { color: var(--text-3); font-size: var(--fs-s); text-transform: uppercase;
  letter-spacing: .08em; margin-top: var(--sp-1); }
.time { color: var(--text-2); font-size: var(--fs-s); text-align: right; }
.time .rel { display: block; color: var(--text); font-weight: 550; }
.time .abs { color: var(--text-3); font-variant-numeric: tabular-nums; }

.charts { display: grid; grid-template-columns: repeat(5, minmax(0, 1fr)); gap: var(--sp-3);
  margin-bottom: var(--sp-5); }
.mc { position: relative; background: var(--surface); border: 1px solid var(--border);
  border-radius: var(--r-l); padding: var(--sp-4); overflow: hidden; box-shadow: var(--shadow);
  display: flex; flex-direction: column; gap: var(--sp-2); min-width: 0; }
.mc-head { display: flex; justify-content: space-between; align-items: center; }
.mc-title { font-weight: 600; font-size: var(--fs-s); text-transform: uppercase;
  letter-spacing: .06em; color: var(--text-2); }
.mc-state { width: 8px; height: 8px; border-radius: 50%; background: var(--mag); }
.mc-desc { color: var(--text-3); font-size: var(--fs-xs); min-height: 2.6em; }
.mc-body { display: flex; align-items: center; gap: var(--sp-3); }
.mc-arc { width: 46px; height: 46px; border-radius: 50%; flex: none;
  background: conic-gradient(var(--mag) calc(var(--pct, 0) * 1%), var(--surface-3) 0);
  -webkit-mask: radial-gradient(circle, transparent 56%, #000 57%);
          mask: radial-gradient(circle, transparent 56%, #000 57%); }
.mc-num { display: flex; flex-direction: column; min-width: 0; }
.mc-num .big { font-size: var(--fs-xl); font-weight: 700; color: var(--mag);
  font-variant-numeric: tabular-nums; line-height: 1.1; }
.mc-num .big .unit, .mc-num .unit { font-size: var(--fs-m); font-weight: 500; color: var(--text-3);
  margin-left: 2px; }
.mc-num .sub { color: var(--text-2); font-size: var(--fs-xs); white-space: nowrap;
  overflow: hidden; text-overflow: ellipsis; }
.mc-accent { position: absolute; left: 0; right: 0; bottom: 0; height: 3px;
  background: var(--surface-3); }
.mc-accent .fill { display: block; height: 100%; width: calc(var(--pct, 0) * 1%);
  background: var(--mag); }
.mc.state-neutral .big { color: var(--text-3); }

.coverage-tools { display: flex; align-items: center; gap: var(--sp-3); flex-wrap: wrap;
  margin-bottom: var(--sp-4); position: sticky; top: 0; z-index: 5; background: var(--bg);
  padding: var(--sp-2) 0; }
.search-bar { position: relative; flex: 1 1 260px; display: flex; align-items: center; }
.search-icon { position: absolute; left: 10px; width: 16px; height: 16px; color: var(--text-3); }
.search-input { width: 100%; background: var(--surface); border: 1px solid var(--border);
  color: var(--text); border-radius: var(--r-m); padding: 9px 34px 9px 34px;
  font: inherit; outline: none; }
.search-input:focus { border-color: var(--info); }
.clear-btn { position: absolute; right: 6px; display: none; background: none; border: 0;
  color: var(--text-3); cursor: pointer; padding: 4px; }
.clear-btn svg { width: 14px; height: 14px; }
.search-bar.has-value .clear-btn { display: block; }
.filter-group { display: flex; align-items: center; gap: var(--sp-2); flex-wrap: wrap; }
.filter-group-label { color: var(--text-3); font-size: var(--fs-s); }
.filter-chip { display: inline-flex; align-items: center; gap: 6px; border-radius: 999px;
  border: 1px solid var(--border); background: var(--surface); color: var(--text-3);
  padding: 5px 11px; font: inherit; font-size: var(--fs-s); cursor: pointer; }
.filter-chip .dot { width: 8px; height: 8px; border-radius: 50%; background: var(--text-3); }
.filter-chip .ct { color: var(--text-3); font-variant-numeric: tabular-nums; }
.filter-chip.on { color: var(--text); border-color: var(--border-strong);
  background: var(--surface-2); }
.filter-chip.covered.on .dot { background: var(--success); }
.filter-chip.partial.on .dot { background: var(--warning); }
.filter-chip.uncovered.on .dot { background: var(--danger); }
.filter-chip.deprecated.on .dot { background: var(--text-2); }
.filter-divider { width: 1px; height: 18px; background: var(--border); }
.toggle-all-btn { display: inline-flex; align-items: center; gap: 6px; background: var(--surface);
  border: 1px solid var(--border); color: var(--text-2); border-radius: var(--r-m);
  padding: 7px 12px; font: inherit; font-size: var(--fs-s); cursor: pointer; }
.toggle-icon { width: 12px; height: 12px; transition: transform .15s; }
.toggle-icon.rotated { transform: rotate(90deg); }
.empty-state { text-align: center; padding: var(--sp-6); color: var(--text-2);
  border: 1px dashed var(--border); border-radius: var(--r-l); margin-bottom: var(--sp-4); }
.empty-state b { display: block; color: var(--text); font-size: var(--fs-l); }

/* Filters: a row is hidden while the body lacks the attribute of its state. */
body:not([data-show-covered]) .accordion[data-covered="covered"],
body:not([data-show-partial]) .accordion[data-covered="partial"],
body:not([data-show-uncovered]) .accordion[data-covered="uncovered"],
body:not([data-show-deprecated]) .accordion[data-deprecated="true"],
.accordion[data-search-hide] { display: none; }
details.group[data-empty] { display: none; }

.operation-list { display: flex; flex-direction: column; gap: var(--sp-4); padding-bottom: var(--sp-6); }
details.group { position: relative; background: var(--surface); border: 1px solid var(--border);
  border-radius: var(--r-l); box-shadow: var(--shadow); }
.group-head { list-style: none; display: flex; align-items: center; gap: var(--sp-3);
  padding: var(--sp-3) var(--sp-4); cursor: pointer; flex-wrap: wrap; }
.group-head::-webkit-details-marker { display: none; }
.group-chev svg { width: 12px; height: 12px; color: var(--text-3); transition: transform .15s;
  display: block; }
details.group[open] > .group-head .group-chev svg { transform: rotate(90deg); }
.group-name { font-weight: 650; font-size: var(--fs-l); word-break: break-word; }
.group-count { display: flex; gap: var(--sp-2); color: var(--text-3); font-size: var(--fs-s);
  flex-wrap: wrap; }
.group-count .b { padding: 1px 7px; border-radius: 999px; background: var(--surface-2); }
.group-count .b.ok { color: var(--success); }
.group-count .b.wn { color: var(--warning); }
.group-count .b.bd { color: var(--danger); }
.group-count .b.zero { opacity: .35; }
.group-bar { margin-left: auto; width: 120px; height: 6px; border-radius: 3px;
  background: var(--surface-3); overflow: hidden; }
.group-bar .fill { display: block; height: 100%; width: calc(var(--pct, 0) * 1%);
  background: var(--mag); }
.group-pct { font-variant-numeric: tabular-nums; color: var(--mag); font-weight: 600;
  min-width: 52px; text-align: right; }
.anchor { position: absolute; right: -22px; top: 14px; color: var(--text-3);
  text-decoration: none; opacity: 0; }
details.group:hover > .anchor { opacity: 1; }
.group-body { border-top: 1px solid var(--border); }

.accordion { border-bottom: 1px solid var(--border); }
.accordion:last-child { border-bottom: 0; }
.accordion > input[type="checkbox"] { position: absolute; opacity: 0; pointer-events: none; }
.accordion-header { display: grid; align-items: center; cursor: pointer; gap: var(--sp-3);
  grid-template-columns: 18px 64px minmax(0, 1fr) 76px 76px 150px 14px;
  padding: 10px var(--sp-4); }
.accordion-header:hover { background: var(--surface-2); }
.accordion > input:focus-visible + .accordion-header { outline: 2px solid var(--info); }
.row-status { display: flex; align-items: center; justify-content: center; width: 18px;
  height: 18px; border-radius: 50%; color: #111; background: var(--mag); }
.accordion-header.state-uncovered .row-status { background: var(--danger); }
.accordion-header.state-covered .row-status { background: var(--success); }
.accordion-header.state-partial .row-status { background: var(--warning); }
.accordion-header.deprecated .operation { text-decoration: line-through; color: var(--text-3); }
.method { font-family: var(--mono); font-size: var(--fs-xs); font-weight: 700; text-align: center;
  border-radius: var(--r-s); padding: 3px 0; background: var(--surface-3); }
.method.get { color: var(--m-get); } .method.put { color: var(--m-put); }
.method.post { color: var(--m-post); } .method.delete { color: var(--m-delete); }
.method.patch { color: var(--m-patch); } .method.options { color: var(--m-options); }
.method.head { color: var(--m-head); } .method.trace { color: var(--m-trace); }
.method.query { color: var(--m-query); }
.operation { font-family: var(--mono); font-size: var(--fs-s); overflow: hidden;
  text-overflow: ellipsis; white-space: nowrap; }
.operation .var { color: var(--brand); }
.stat-stack { display: flex; flex-direction: column; align-items: flex-end; line-height: 1.15; }
.stat-stack .n { font-weight: 650; font-variant-numeric: tabular-nums; }
.stat-stack .l { font-size: var(--fs-xs); color: var(--text-3); }
.stat-stack.dim { opacity: .4; }
.coverage-cell { display: flex; align-items: center; gap: var(--sp-2); }
.progress-bar { flex: 1; height: 6px; border-radius: 3px; background: var(--surface-3);
  overflow: hidden; }
.progress-fill { height: 100%; width: calc(var(--pct, 0) * 1%); background: var(--mag); }
.progress-text { font-variant-numeric: tabular-nums; font-weight: 650; color: var(--mag);
  min-width: 42px; text-align: right; }
.progress-text .unit { color: var(--text-3); font-weight: 500; font-size: var(--fs-xs); }
.accordion-arrow svg { display: block; color: var(--text-3); transition: transform .15s; }
.accordion > input:checked + .accordion-header .accordion-arrow svg { transform: rotate(90deg); }
.accordion-content { display: none; background: var(--bg); border-top: 1px solid var(--border); }
.accordion > input:checked ~ .accordion-content { display: block; }
.op-detail { padding: var(--sp-3) var(--sp-4) var(--sp-4); display: flex; flex-direction: column;
  gap: var(--sp-2); }
.op-errors { border: 1px solid var(--danger); color: var(--danger); border-radius: var(--r-m);
  padding: var(--sp-2) var(--sp-3); font-family: var(--mono); font-size: var(--fs-s);
  white-space: pre-wrap; word-break: break-word; }
.op-section { display: flex; justify-content: space-between; align-items: baseline;
  margin-top: var(--sp-3); font-weight: 650; border-bottom: 1px solid var(--border);
  padding-bottom: var(--sp-1); }
.op-section-meta { font-weight: 400; color: var(--text-3); font-size: var(--fs-s); }
.op-section-meta b { color: var(--text); }
.op-section-meta.ok, .op-section-meta.ok b { color: var(--success); }
.op-section-meta.bad, .op-section-meta.bad b { color: var(--danger); }
.op-subsection { margin-top: var(--sp-2); color: var(--text-2); font-size: var(--fs-s); }
.op-subsection .hint { color: var(--text-3); }
.op-item { display: flex; justify-content: space-between; margin-top: var(--sp-2);
  font-family: var(--mono); font-size: var(--fs-s); gap: var(--sp-3); }
.op-item-name { word-break: break-all; }
.op-item-meta { color: var(--text-3); white-space: nowrap; }
.op-item-meta.ok { color: var(--success); } .op-item-meta.bad { color: var(--danger); }
.op-item-meta.muted { color: var(--text-3); }
.op-cols, .op-resp-row { display: grid; grid-template-columns: 90px minmax(0, 1fr) 60px 80px;
  gap: var(--sp-3); font-size: var(--fs-s); padding: 3px var(--sp-2); }
.op-cols { color: var(--text-3); font-size: var(--fs-xs); text-transform: uppercase; }
.op-resp-row { border-radius: var(--r-s); }
.op-resp-row:nth-child(odd) { background: var(--surface); }
.op-resp-row .code { font-family: var(--mono); font-weight: 650; }
.op-resp-row .desc { overflow: hidden; text-overflow: ellipsis; white-space: nowrap;
  color: var(--text-2); }
.op-resp-row .hits, .op-resp-row .avg { text-align: right; font-variant-numeric: tabular-nums; }
.op-resp-row .avg .unit { color: var(--text-3); margin-left: 2px; }
.op-resp-row.info .code { color: var(--info); }
.op-resp-row.success .code { color: var(--success); }
.op-resp-row.redirect .code { color: var(--brand); }
.op-resp-row.client .code { color: var(--warning); }
.op-resp-row.server .code { color: var(--danger); }
.op-resp-row.default .code { color: var(--text-2); }
.op-resp-row.never { opacity: .5; }
.op-resp-row.undocumented { border-left: 2px solid var(--warning); }
.op-examples-group-head { margin-top: var(--sp-2); color: var(--text-3); font-size: var(--fs-s); }
.op-examples-group-head b { color: var(--text-2); font-family: var(--mono); }
.op-example { display: grid; grid-template-columns: 12px minmax(0, 1fr) minmax(0, 220px);
  gap: var(--sp-2); align-items: start; font-size: var(--fs-s); padding: 3px 0; }
.op-example .dot { width: 8px; height: 8px; border-radius: 50%; background: var(--success);
  margin-top: 5px; }
.op-example.unused .dot { background: var(--danger); }
.op-example .value { font-family: var(--mono); white-space: pre-wrap; word-break: break-word;
  max-height: 12em; overflow: auto; }
.op-example .source { color: var(--text-3); font-family: var(--mono); text-align: right;
  overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.op-example .source .leaf { color: var(--text); }

/* Schema viewer */
.sv { margin-top: var(--sp-2); border: 1px solid var(--border); border-radius: var(--r-m);
  overflow-x: auto; background: var(--surface); }
.sc { min-width: max-content; font-family: var(--mono); font-size: var(--fs-s); }
.sv-head, .sv-row { display: grid; grid-template-columns: 40px 56px 56px auto; }
.sv-head { color: var(--text-3); font-size: var(--fs-xs); text-transform: uppercase;
  border-bottom: 1px solid var(--border); padding: 3px 0; font-family: var(--font); }
.sv-head span, .sv-row > span { padding: 0 var(--sp-2); }
.sv-row { line-height: 1.6; }
.sv-row.l-f { background: color-mix(in srgb, var(--success) 9%, transparent); }
.sv-row.l-p { background: color-mix(in srgb, var(--warning) 10%, transparent); }
.sv-row.l-n { background: color-mix(in srgb, var(--danger) 9%, transparent); }
.sv-row.l-na { color: var(--text-3); }
.sv-row .ln { color: var(--text-3); text-align: right; user-select: none; }
.cell { text-align: right; position: relative; font-variant-numeric: tabular-nums; }
.cell.hit { color: var(--success); }
.cell.miss { color: var(--danger); }
.cell.na { color: var(--text-3); }
.cell[data-tip]:hover::after { content: attr(data-tip); position: absolute; left: 100%; top: -2px;
  z-index: 10; white-space: nowrap; background: var(--surface-3); color: var(--text);
  border: 1px solid var(--border-strong); border-radius: var(--r-s); padding: 2px 8px;
  font-family: var(--font); font-size: var(--fs-xs); }
.cl { white-space: pre; }
.ref-link { color: var(--info); text-decoration: none; border-bottom: 1px dotted var(--info); }
.ic { margin-top: var(--sp-2); }
.ic-h { display: flex; align-items: center; gap: 6px; color: var(--text-2); font-size: var(--fs-s); }
.ic-n { font-family: var(--mono); color: var(--brand); }
.ref-components-section { margin-top: var(--sp-2); border: 1px solid var(--border);
  border-radius: var(--r-m); }
.ref-components-toggle { display: flex; align-items: center; gap: var(--sp-3); cursor: pointer;
  list-style: none; padding: 6px var(--sp-3); font-size: var(--fs-s); color: var(--text-2); }
.ref-components-toggle::-webkit-details-marker, .ref-component-header::-webkit-details-marker {
  display: none; }
.ref-components-summary { color: var(--text-3); margin-left: auto; }
details[open] > summary > .toggle-icon { transform: rotate(90deg); }
.ref-components-list { padding: 0 var(--sp-3) var(--sp-3); display: flex; flex-direction: column;
  gap: var(--sp-2); }
.ref-component { border-left: 2px solid var(--border-strong); padding-left: var(--sp-2);
  scroll-margin-top: 80px; }
.ref-component-header { display: flex; align-items: center; gap: var(--sp-3); cursor: pointer;
  list-style: none; font-size: var(--fs-s); }
.ref-component-name { font-family: var(--mono); color: var(--brand); }
.ref-component-stats { color: var(--text-3); margin-left: auto; }
.ref-component:target { animation: ref-flash 1.2s ease-out 1; }
@keyframes ref-flash { from { background: color-mix(in srgb, var(--info) 30%, transparent); }
  to { background: transparent; } }

.report-footer { display: flex; justify-content: space-between; align-items: center;
  gap: var(--sp-3); flex-wrap: wrap; color: var(--text-3); font-size: var(--fs-s);
  max-width: 1180px; margin: 0 auto; padding: var(--sp-5) var(--sp-4) var(--sp-6);
  border-top: 1px solid var(--border); }
.report-footer a { color: var(--text-2); text-decoration: none; }
.report-footer-brand { display: inline-flex; align-items: center; gap: 6px; }
.qv-footer-mark { width: 16px; height: 16px; }
.report-footer-version { color: var(--text-3); }

@media (max-width: 1200px) {
  .charts { grid-template-columns: repeat(3, minmax(0, 1fr)); }
  .anchor { display: none; }
}
@media (min-width: 1600px) {
  .container, .report-footer { max-width: 1480px; }
  .accordion-header { grid-template-columns: 18px 70px minmax(0, 1fr) 90px 90px 200px 14px; }
}
@media (max-width: 720px) {
  .charts { grid-template-columns: repeat(2, minmax(0, 1fr)); }
  .accordion-header { grid-template-columns: 18px 56px minmax(0, 1fr) 14px; }
  .accordion-header .stat-stack, .accordion-header .coverage-cell { display: none; }
  .group-bar { display: none; }
  .op-cols, .op-resp-row { grid-template-columns: 60px minmax(0, 1fr) 44px 64px; }
}
@media (max-width: 480px) {
  .charts { grid-template-columns: minmax(0, 1fr); }
  header.container { flex-direction: column; align-items: flex-start; }
  .time { text-align: left; }
}
)CSS";

const std::string_view kScript = R"JS(
(function () {
  "use strict";
  var body = document.body;
  var STATES = ["covered", "partial", "uncovered"];

  function openAncestors(el) {
    for (var n = el; n && n !== body; n = n.parentElement) {
      if (n.tagName === "DETAILS") n.open = true;
      if (n.classList && n.classList.contains("accordion")) {
        var box = n.querySelector(":scope > input[type=checkbox]");
        if (box) box.checked = true;
      }
    }
  }

  // 1. A link to a group opens it.
  if (location.hash.indexOf("#group-") === 0) {
    var target = null;
    try { target = document.getElementById(decodeURIComponent(location.hash.slice(1))); }
    catch (e) { target = null; }
    if (target && target.tagName === "DETAILS") target.open = true;
  }

  // 2. "$ref" links open every ancestor of their target before the jump.
  document.addEventListener("click", function (ev) {
    var link = ev.target.closest ? ev.target.closest("a.ref-link") : null;
    if (!link) return;
    var href = link.getAttribute("href") || "";
    if (href.charAt(0) !== "#") return;
    var t = document.getElementById(href.slice(1));
    if (t) openAncestors(t);
  });

  // 3. Cell tooltips are built on the first hover.
  document.addEventListener("mouseover", function (ev) {
    var cell = ev.target.closest ? ev.target.closest(".sv-row .cell") : null;
    if (!cell || cell.hasAttribute("data-tip") || cell.classList.contains("empty")) return;
    var kind = cell.classList.contains("v") ? "Valid" : "Invalid";
    var tip;
    if (cell.classList.contains("hit")) {
      var n = cell.textContent;
      tip = kind + " hit - " + n + " " + (n === "1" ? "time" : "times");
    } else if (cell.classList.contains("miss")) {
      tip = kind + " never tested";
    } else if (cell.classList.contains("na")) {
      tip = kind + " not applicable for this keyword";
    } else {
      return;
    }
    cell.setAttribute("data-tip", tip);
  });

  // 4. Relative time of the report.
  function plural(n, unit) { return n === 1 ? "1 " + unit + " ago" : n + " " + unit + "s ago"; }
  Array.prototype.forEach.call(document.querySelectorAll(".time[data-iso]"), function (el) {
    var then = Date.parse(el.getAttribute("data-iso"));
    var rel = el.querySelector(".rel");
    if (isNaN(then) || !rel) return;
    var s = Math.max(0, (Date.now() - then) / 1000);
    var text;
    if (s < 45) text = "just now";
    else if (s < 3600) text = plural(Math.round(s / 60), "minute");
    else if (s < 86400) text = plural(Math.round(s / 3600), "hour");
    else if (s < 30 * 86400) text = plural(Math.round(s / 86400), "day");
    else if (s < 365 * 86400) text = plural(Math.round(s / (30 * 86400)), "month");
    else text = plural(Math.round(s / (365 * 86400)), "year");
    rel.textContent = text;
  });

  // 5. Filters and search.
  var rows = Array.prototype.map.call(document.querySelectorAll(".accordion"), function (el) {
    var s = el.querySelector("[data-search]");
    return { el: el, text: s ? s.getAttribute("data-search").toLowerCase() : "" };
  });
  var groups = Array.prototype.slice.call(document.querySelectorAll("details.group"));
  var chips = Array.prototype.slice.call(document.querySelectorAll(".filter-chip"));
  var searchBar = document.querySelector(".search-bar");
  var input = document.getElementById("search-input");
  var clearBtn = document.querySelector(".clear-btn");
  var emptyState = document.getElementById("empty-state");
  var emptyTitle = document.getElementById("empty-state-title");
  var emptyMsg = document.getElementById("empty-state-msg");

  function visible(el) {
    if (el.hasAttribute("data-search-hide")) return false;
    if (!body.hasAttribute("data-show-" + el.getAttribute("data-covered"))) return false;
    if (el.getAttribute("data-deprecated") === "true" &&
        !body.hasAttribute("data-show-deprecated")) return false;
    return true;
  }

  function refresh() {
    var any = false;
    groups.forEach(function (g) {
      var shown = false;
      Array.prototype.forEach.call(g.querySelectorAll(".accordion"), function (el) {
        if (visible(el)) shown = true;
      });
      if (shown) { g.removeAttribute("data-empty"); any = true; }
      else g.setAttribute("data-empty", "");
    });
    if (!emptyState) return;
    if (any || rows.length === 0) { emptyState.style.display = "none"; return; }
    var anyOn = chips.some(function (c) { return c.classList.contains("on"); });
    emptyTitle.textContent = anyOn ? "No operations match" : "Nothing to show";
    emptyMsg.textContent = anyOn ? "Try clearing the search or enabling more filters."
                                 : "Turn on at least one filter to see operations.";
    emptyState.style.display = "";
  }

  function syncBody() {
    chips.forEach(function (c) {
      var name = c.getAttribute("data-filter");
      if (c.classList.contains("on")) body.setAttribute("data-show-" + name, "");
      else body.removeAttribute("data-show-" + name);
    });
  }

  function setChip(c, on) {
    c.classList.toggle("on", on);
    c.setAttribute("aria-pressed", on ? "true" : "false");
  }

  function syncUrl() {
    var on = chips.filter(function (c) { return c.classList.contains("on"); })
                  .map(function (c) { return c.getAttribute("data-filter"); });
    var standard = on.length === 3 && STATES.every(function (s) { return on.indexOf(s) >= 0; });
    try {
      var url = new URL(window.location.href);
      if (standard) url.searchParams.delete("filter");
      else url.searchParams.set("filter", on.join(","));
      history.replaceState(history.state, "", url.toString());
    } catch (e) {
      // Some browsers refuse history changes for pages opened from disk; the filters still work.
    }
  }

  // 7. The "filter" parameter of the URL keeps the chips.
  try {
    var wanted = new URL(window.location.href).searchParams.get("filter");
    if (wanted !== null) {
      var names = wanted.split(",");
      chips.forEach(function (c) { setChip(c, names.indexOf(c.getAttribute("data-filter")) >= 0); });
      syncBody();
    }
  } catch (e) { /* an unreadable URL leaves the default filters */ }

  chips.forEach(function (c) {
    c.addEventListener("click", function () {
      setChip(c, !c.classList.contains("on"));
      syncBody();
      refresh();
      syncUrl();
    });
  });

  var timer = null;
  function applySearch() {
    var q = input ? input.value.trim().toLowerCase() : "";
    if (searchBar) searchBar.classList.toggle("has-value", q.length > 0);
    rows.forEach(function (r) {
      if (q && r.text.indexOf(q) < 0) r.el.setAttribute("data-search-hide", "");
      else r.el.removeAttribute("data-search-hide");
    });
    refresh();
  }
  if (input) {
    input.addEventListener("input", function () {
      if (timer) clearTimeout(timer);
      timer = setTimeout(applySearch, 150);
    });
  }
  if (clearBtn && input) {
    clearBtn.addEventListener("click", function () {
      input.value = "";
      applySearch();
      input.focus();
    });
  }

  // 8. Expand or collapse every row.
  var toggle = document.getElementById("toggle-all");
  if (toggle) {
    toggle.addEventListener("click", function () {
      var text = document.getElementById("toggle-text");
      var expand = text.textContent === "Expand all";
      Array.prototype.forEach.call(document.querySelectorAll(".accordion > input[type=checkbox]"),
        function (box) { box.checked = expand; });
      text.textContent = expand ? "Collapse all" : "Expand all";
      document.getElementById("toggle-icon").classList.toggle("rotated");
    });
  }

  refresh();
})();
)JS";

}  // namespace quorvela::core::html::html_assets
