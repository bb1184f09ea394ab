(function () {
  "use strict";
  var body = document.body;
  var STATES = ["covered", "partial", "uncovered"];

  // ---------------------------------------------------------------- details built on opening
  // A closed row carries only its header; its details wait as JSON in the "qv-rows" element (one
  // row per line, line N for row N) and the viewers' line texts in "qv-blocks" (one block per
  // line, shared by every viewer that shows it). Everything is built with createElement and
  // text nodes: no text from the data is ever read as markup.
  var SVG_NS = "http://www.w3.org/2000/svg";
  var dataLines = {};
  var blockCache = [];
  var viewers = new Map();  // viewer number -> the state of its components list
  var sections = new WeakMap();  // components section -> that state
  var items = new WeakMap();  // component -> its content and data

  function dataLine(id, n) {
    var lines = dataLines[id];
    if (!lines) {
      var holder = document.getElementById(id);
      lines = dataLines[id] = holder ? holder.textContent.split("\n") : [];
    }
    var line = lines[n];
    if (line === undefined || line === "]") return null;
    if (line.charAt(line.length - 1) === ",") line = line.slice(0, -1);
    return JSON.parse(line);
  }

  function block(b) {
    var got = blockCache[b];
    if (!got) {
      var raw = dataLine("qv-blocks", b + 1);
      var links = new Map();
      for (var i = 0; i < raw[1].length; i += 2) links.set(raw[1][i], raw[1][i + 1]);
      got = blockCache[b] = { texts: raw[0], links: links, cells: raw[2] };
    }
    return got;
  }

  function make(tag, cls, parent, svg) {
    var e = svg ? document.createElementNS(SVG_NS, tag) : document.createElement(tag);
    if (cls !== null) e.setAttribute("class", cls);
    if (parent) parent.appendChild(e);
    return e;
  }

  function text(parent, s) {
    if (s !== "") parent.appendChild(document.createTextNode(s));
  }

  function icon(parent, cls, size, href) {
    var svg = make("svg", cls, parent, true);
    if (size) {
      svg.setAttribute("width", size);
      svg.setAttribute("height", size);
    }
    make("use", null, svg, true).setAttribute("href", href);
    return svg;
  }

  var BASE = { e: -2, n: -1, "0": 0 };

  function cellClass(c) { return c === -2 ? "empty" : c === -1 ? "na" : c === 0 ? "miss" : "hit"; }
  function cellText(c) { return c === -2 ? "" : c === -1 ? "n/a" : String(c); }

  function rowClass(v, i) {
    var quietV = v === -2 || v === -1, quietI = i === -2 || i === -1;
    if (v === -2 && i === -2) return "";
    if (quietV && quietI) return "l-na";
    if ((v > 0 && (i > 0 || i === -1)) || (v === -1 && i > 0)) return "l-f";
    if ((v > 0 && i === 0) || (v === 0 && i > 0)) return "l-p";
    return "l-n";
  }

  // One row block of a viewer: numbered lines with their two cells; a "$ref" or "$dynamicRef"
  // reaching a component listed in the same viewer links to it.
  function svRows(parent, entry, head, number, anchors) {
    var lines = block(entry[0]), hits = entry[1], cells = [];
    for (var c = 0; c < lines.cells.length; c++) cells.push(BASE[lines.cells.charAt(c)]);
    for (var x = 0; x < hits.length; x += 3) {
      if (hits[x + 1] > 0) cells[2 * hits[x]] = hits[x + 1];
      if (hits[x + 2] > 0) cells[2 * hits[x] + 1] = hits[x + 2];
    }
    var sc = make("div", "sc", make("div", "sv", parent));
    if (head) {
      var h = make("div", "sv-head", sc);
      text(make("span", "h-ln", h), "#");
      text(make("span", "h-v", h), "valid");
      text(make("span", "h-i", h), "invalid");
      text(make("span", "h-code", h), "schema");
    }
    for (var k = 0; k < lines.texts.length; k++) {
      var v = cells[2 * k], i = cells[2 * k + 1], rc = rowClass(v, i);
      var row = make("div", rc ? "sv-row " + rc : "sv-row", sc);
      text(make("span", "ln", row), String(k + 1));
      text(make("span", "cell v " + cellClass(v), row), cellText(v));
      text(make("span", "cell i " + cellClass(i), row), cellText(i));
      var cl = make("span", "cl", row), line = lines.texts[k], name = lines.links.get(k);
      if (name !== undefined && anchors.has(name)) {
        // A link's line starts with its key, so the first '":' ends the key.
        var at = line.indexOf("\":");
        var open = line.indexOf("\"", at + 2), close = line.indexOf("\"", open + 1);
        text(cl, line.slice(0, open + 1));
        var a = make("a", "ref-link", cl);
        a.setAttribute("href", "#acc" + number + "-ref-" + name);
        text(a, line.slice(open + 1, close));
        text(cl, line.slice(close));
      } else {
        text(cl, line);
      }
    }
  }

  function refHeader(parent, component) {
    var ic = make("div", "ic", parent);
    var h = make("div", "ic-h", ic);
    icon(h, "ic-i", "14", "#icon-ref");
    text(make("span", "ic-n", h), component[2]);
    return ic;
  }

  // The "Referenced Components" section; its entries are made when it first opens, and a
  // component's lines when that component first opens.
  function componentsSection(parent, list, number, anchors) {
    if (list.length === 0) return;
    var full = 0;
    list.forEach(function (c) { if (c[4] > 0 && c[3] === c[4]) full++; });
    var section = make("details", "ref-components-section", parent);
    var summary = make("summary", "ref-components-toggle", section);
    text(make("span", null, summary), "Referenced Components (" + list.length + ")");
    text(make("span", "ref-components-summary", summary), full + " covered");
    icon(summary, "toggle-icon", "12", "#icon-arrow");
    var state = { holder: make("div", "ref-components-list", section), list: list,
                  number: number, anchors: anchors, built: false };
    viewers.set(number, state);
    sections.set(section, state);
  }

  function fillComponents(state) {
    if (state.built) return;
    state.built = true;
    state.list.forEach(function (c) {
      var d = make("details", "ref-component", state.holder);
      d.setAttribute("id", "acc" + state.number + "-ref-" + c[2]);
      var s = make("summary", "ref-component-header", d);
      text(make("span", "ref-component-name", s), c[2]);
      text(make("span", "ref-component-stats", s), c[3] + " of " + c[4] + " keywords");
      icon(s, "toggle-icon", "10", "#icon-arrow");
      var content = make("div", "ref-component-content", d);
      items.set(d, { state: state, content: content, component: c, built: false });
    });
  }

  function fillComponent(d) {
    var item = items.get(d);
    if (!item || item.built) return;
    item.built = true;
    svRows(item.content, item.component, false, item.state.number, item.state.anchors);
  }

  // A reference viewer may carry the schema's own lines (v[5]): they come first, with the head.
  function referenced(parent, v, head, anchors) {
    if (v[5]) {
      svRows(parent, v[5], head, v[1], anchors);
      head = false;
    }
    svRows(refHeader(parent, v[3]), v[3], head, v[1], anchors);
  }

  function buildViewer(v, parent) {
    var kind = v[0], number = v[1], head = v[2] === 1, top = v[3], list = v[4];
    var anchors = new Set(list.map(function (c) { return c[2]; }));
    var box;
    if (kind === 0) {
      svRows(parent, top, head, number, anchors);
    } else if (kind === 1) {
      referenced(parent, v, head, anchors);
    } else if (kind === 2) {
      box = make("div", "multi-ref-schema", parent);
      referenced(box, v, head, anchors);
      componentsSection(box, list, number, anchors);
    } else {
      box = make("div", "with-components-schema", parent);
      svRows(box, top, head, number, anchors);
      componentsSection(box, list, number, anchors);
    }
  }

  function buildNode(node, parent, svg) {
    if (typeof node === "string") { text(parent, node); return; }
    if (typeof node[0] === "number") { buildViewer(node, parent); return; }
    var inSvg = svg || node[0] === "svg";
    var e = make(node[0], null, null, inSvg), attrs = node[1];
    if (typeof attrs === "string") e.setAttribute("class", attrs);
    else if (attrs) Object.keys(attrs).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    for (var i = 2; i < node.length; i++) buildNode(node[i], e, inSvg);
    parent.appendChild(e);
  }

  // Builds a row's details the first time it is needed; rows written whole are left as they are.
  function ensureRow(row) {
    if (!row || row.querySelector(":scope > .accordion-content")) return;
    var box = row.querySelector(":scope > input[type=checkbox]");
    var n = box ? Number(box.id.slice("acc-toggle".length)) : NaN;
    var details = isNaN(n) ? null : dataLine("qv-rows", n);
    if (!details) return;
    var content = make("div", "accordion-content", null);
    var detail = make("div", "op-detail", content);
    details.forEach(function (node) { buildNode(node, detail, false); });
    row.appendChild(content);
  }

  document.addEventListener("change", function (ev) {
    var box = ev.target;
    if (box && box.checked && box.parentElement && box.parentElement.classList.contains("accordion")) {
      ensureRow(box.parentElement);
    }
  });

  document.addEventListener("toggle", function (ev) {
    var d = ev.target;
    if (!d.open || !d.classList) return;
    if (d.classList.contains("ref-components-section")) {
      var state = sections.get(d);
      if (state) fillComponents(state);
    } else if (d.classList.contains("ref-component")) {
      fillComponent(d);
    } else {
      // A page list waits in its data element (line 1: the section's children after its
      // summary) until its section first opens.
      var id = d.classList.contains("load-problems") ? "qv-problems"
        : d.classList.contains("refusals") ? "qv-refusals" : null;
      var list = id && !d.querySelector(":scope > ul") ? dataLine(id, 1) : null;
      if (list) list.forEach(function (node) { buildNode(node, d, false); });
    }
  }, true);

  // The element a "#accN-ref-name" link names, made first if its viewer has not made it yet.
  function refTarget(id) {
    var t = document.getElementById(id);
    var m = /^acc(\d+)-ref-/.exec(id);
    var state = m ? viewers.get(Number(m[1])) : undefined;
    if (!t && state) {
      fillComponents(state);
      t = document.getElementById(id);
    }
    if (t) fillComponent(t);
    return t;
  }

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

  // 2. Reference links open every ancestor of their target before the jump.
  document.addEventListener("click", function (ev) {
    var link = ev.target.closest ? ev.target.closest("a.ref-link") : null;
    if (!link) return;
    var href = link.getAttribute("href") || "";
    if (href.charAt(0) !== "#") return;
    var t = refTarget(href.slice(1));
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
        function (box) {
          if (expand) ensureRow(box.parentElement);
          box.checked = expand;
        });
      text.textContent = expand ? "Collapse all" : "Expand all";
      document.getElementById("toggle-icon").classList.toggle("rotated");
    });
  }

  refresh();
})();
