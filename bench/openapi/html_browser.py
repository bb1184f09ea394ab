"""How fast the HTML report opens in a browser, for the page users get and the page as it was.

For each case (the generated 1,000-operation document with traffic, and 300 JSON bodies over 50
components that reach each other) and each layout ("compact": details built when opened;
"inline": every row's details written out and the style sheet without the rule that skips rows
out of view, i.e. the page as it was), writes the page with the html_page program, opens it
from disk in headless Chromium (network off) several times and prints the median of:
  bytes, render_ms       the page's size and the time to render it (html_page);
  elements, nodes        DOM elements and all DOM nodes once loaded;
  dcl_ms, load_ms        DOMContentLoaded and load event ends, from navigation start;
  heap_mb                the page's used JavaScript heap once loaded;
  open_row_ms            the slowest of ten rows spread over the page, clicked open (with layout);
  expand_all_ms          "Expand all" clicked, with layout;
  expanded_elements      DOM elements after "Expand all";
  load_average           the machine's load once measured (timings on a busy machine run long).
Needs Debian's chromium, chromium-driver and python3-selenium; downloads nothing.

    python3 bench/openapi/html_browser.py build/py/bench/openapi/html_page [--runs N]
        [--layouts compact,inline] [--documents A.json,B.json]

--documents adds cases: JSON documents read from files, without traffic (for example the
samples under ../shared/openapi-samples). A case that fails (a document that cannot be read, a
page the browser cannot measure) is named on stderr and the run goes on; the run then ends with
status 1.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

MEASURE_LOAD = """
const n = performance.getEntriesByType('navigation')[0];
const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
let nodes = 0;
while (walker.nextNode()) nodes++;
return {elements: document.getElementsByTagName('*').length, nodes: nodes,
        dcl_ms: n.domContentLoadedEventEnd, load_ms: n.loadEventEnd,
        heap_mb: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : -1};
"""

MEASURE_OPEN = """
const rows = [...document.querySelectorAll('.accordion')];
let worst = 0;
for (let k = 0; k < 10; k++) {
  const row = rows[Math.floor((k + 0.5) * rows.length / 10)];
  const label = row.querySelector(':scope > label');
  const t0 = performance.now();
  label.click();
  void document.body.offsetHeight;
  worst = Math.max(worst, performance.now() - t0);
  label.click();
}
return worst;
"""

MEASURE_EXPAND = """
const t0 = performance.now();
document.getElementById('toggle-all').click();
void document.body.offsetHeight;
return {expand_all_ms: performance.now() - t0,
        expanded_elements: document.getElementsByTagName('*').length};
"""


def measure(d, page, runs):
    results = []
    for _ in range(runs):
        d.get("about:blank")
        d.get("file://" + page)
        r = d.execute_script(MEASURE_LOAD)
        r["open_row_ms"] = d.execute_script(MEASURE_OPEN)
        r.update(d.execute_script(MEASURE_EXPAND))
        results.append(r)
    return {k: statistics.median(r[k] for r in results) for k in results[0]}


def main(program, runs, layouts, cases):
    """Measures every case in every layout; returns the (case, layout, why) that failed."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1400,1000", "--enable-precise-memory-info"):
        options.add_argument(arg)
    d = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")),
                         options=options)
    try:
        d.set_page_load_timeout(300)
        d.set_script_timeout(300)
        d.execute_cdp_cmd("Network.enable", {})
        d.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": True, "latency": 0, "downloadThroughput": 0, "uploadThroughput": 0})
        failed = []
        with tempfile.TemporaryDirectory() as tmp:
            for case in cases:
                for layout in layouts:
                    try:
                        measure_case(d, program, runs, tmp, case, layout)
                    except Exception as error:  # noqa: BLE001 - named below, the run goes on
                        said = (getattr(error, "stderr", None) or "").strip().splitlines()
                        why = said[-1] if said else " ".join(str(error).split())[:300]
                        print(f"{os.path.basename(case):9} {layout:7} failed: {why}", flush=True)
                        failed.append((case, layout, why))
        return failed
    finally:
        d.quit()


def measure_case(d, program, runs, tmp, case, layout):
    page = os.path.join(tmp, f"{os.path.basename(case)}-{layout}.html")
    made = subprocess.run([program, case, layout, page], check=True,
                          capture_output=True, text=True).stdout.split()
    figures = dict(f.split("=") for f in made)
    if layout == "inline":
        with open(page, encoding="utf-8") as f:
            text = f.read()
        text, n = re.subn(r"content-visibility: auto;\s*"
                          r"contain-intrinsic-size: auto \d+px;", "", text)
        assert n == 1, "the style sheet's row rule was not found"
        with open(page, "w", encoding="utf-8") as f:
            f.write(text)
    m = measure(d, page, runs)
    print(f"{os.path.basename(case):9} {layout:7} bytes={int(figures['bytes']):>11,} "
          f"render_ms={figures['render_ms']:>7} "
          f"elements={m['elements']:>9,.0f} nodes={m['nodes']:>9,.0f} "
          f"dcl_ms={m['dcl_ms']:>7.0f} load_ms={m['load_ms']:>7.0f} "
          f"heap_mb={m['heap_mb']:>6.1f} open_row_ms={m['open_row_ms']:>6.1f} "
          f"expand_all_ms={m['expand_all_ms']:>7.0f} "
          f"expanded_elements={m['expanded_elements']:>9,.0f} "
          f"load_average={os.getloadavg()[0]:.1f}", flush=True)


if __name__ == "__main__":
    args = sys.argv[1:]
    options = {"--runs": "5", "--layouts": "compact,inline", "--documents": ""}
    for name in options:
        if name in args:
            i = args.index(name)
            options[name] = args[i + 1]
            del args[i:i + 2]
    documents = [os.path.abspath(p) for p in options["--documents"].split(",") if p]
    failed = main(args[0], int(options["--runs"]), options["--layouts"].split(","),
                  ["generated", "shared"] + documents)
    if failed:
        print(f"{len(failed)} case{'s' if len(failed) > 1 else ''} failed:", file=sys.stderr)
        for case, layout, why in failed:
            print(f"  {case} {layout}: {why}", file=sys.stderr)
        sys.exit(1)
