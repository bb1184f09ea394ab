"""The HTML report in a real browser: headless Chromium driven by Selenium.

Opens generated reports from files with the network switched off, and checks that the page
logs no console error and makes no request, that every filter, the search (on rows never
opened), the expand toggle, an operation row and a cell tooltip work, that a "$ref" link reaches
a component the page has not built yet, that every row the script builds equals the markup the
row writer writes for it, and that none of the document's hostile names
(`<img src=x onerror=alert(1)>`, `</script><script>alert(1)</script>`) ever ran as markup or
script. Saves a screenshot under the output folder.

Run by ctest as `browser_test.py --sample PROGRAM --output DIR`; exits 77 (skipped) when pytest,
Selenium, chromium or chromedriver is missing. Nothing here downloads a browser or a driver.
"""

import os
import shutil
import subprocess
import sys
import time

SKIP = 77


def _find(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def _main(argv):
    args = {"--sample": None, "--output": None}
    rest = []
    it = iter(argv)
    for a in it:
        if a in args:
            args[a] = next(it)
        else:
            rest.append(a)
    try:
        import pytest  # noqa: F401
        import selenium  # noqa: F401
    except ImportError as e:
        print(f"skipped: {e.name} is not installed for {sys.executable}")
        return SKIP
    chromium = _find("chromium", "chromium-browser", "google-chrome")
    driver = _find("chromedriver")
    if not chromium or not driver:
        print("skipped: chromium and chromedriver are needed (Debian: chromium chromium-driver)")
        return SKIP
    if not args["--sample"] or not args["--output"]:
        print("usage: browser_test.py --sample PROGRAM --output DIR")
        return 2
    os.environ["QV_HTML_SAMPLE"] = args["--sample"]
    os.environ["QV_BROWSER_OUTPUT"] = args["--output"]
    os.environ["QV_CHROMIUM"] = chromium
    os.environ["QV_CHROMEDRIVER"] = driver
    import pytest

    return pytest.main([__file__, "-q", "-p", "no:cacheprovider", *rest])


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))


# ----------------------------------------------------------------------------- the test

import pytest  # noqa: E402

RECORD_ALERTS = (
    "window.__qvAlerts = [];"
    "for (const name of ['alert', 'confirm', 'prompt']) {"
    "  window[name] = function (m) { window.__qvAlerts.push(name + ':' + String(m)); };"
    "}"
)


@pytest.fixture(scope="module")
def output_dir():
    path = os.environ["QV_BROWSER_OUTPUT"]
    os.makedirs(path, exist_ok=True)
    return path


@pytest.fixture(scope="module")
def pages(output_dir):
    subprocess.run([os.environ["QV_HTML_SAMPLE"], output_dir], check=True)
    return lambda name: os.path.join(output_dir, name + ".html")


@pytest.fixture(scope="module")
def page_path(pages):
    return pages("hostile")


@pytest.fixture(scope="module")
def driver():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = os.environ["QV_CHROMIUM"]
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1400,1000", "--no-first-run", "--disable-extensions"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    d = webdriver.Chrome(service=Service(executable_path=os.environ["QV_CHROMEDRIVER"]),
                         options=options)
    d.execute_cdp_cmd("Network.enable", {})
    d.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": True, "latency": 0, "downloadThroughput": 0, "uploadThroughput": 0})
    d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_ALERTS})
    yield d
    d.quit()


def _requests(d):
    import json

    urls = []
    for entry in d.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


def _rows(d):
    from selenium.webdriver.common.by import By

    out = {}
    for row in d.find_elements(By.CSS_SELECTOR, ".accordion"):
        path = row.find_element(By.CSS_SELECTOR, "[data-search]").get_attribute("data-search")
        method = row.find_element(By.CSS_SELECTOR, ".method").text
        out[f"{method} {path}"] = row
    return out


def _visible(d):
    return sorted(k for k, row in _rows(d).items() if row.is_displayed())


def _figure(row):
    """A row's percent text and how much of its bar is filled, in whole per cent."""
    from selenium.webdriver.common.by import By

    bar = row.find_element(By.CSS_SELECTOR, ".progress-bar").size["width"]
    fill = row.find_element(By.CSS_SELECTOR, ".progress-fill").size["width"]
    return row.find_element(By.CSS_SELECTOR, ".progress-text").text, round(fill * 100 / bar)


def _chip(d, name):
    from selenium.webdriver.common.by import By

    return d.find_element(By.CSS_SELECTOR, f'.filter-chip[data-filter="{name}"]')


def _scripts(d):
    """The page's executable scripts (its data elements never run)."""
    return d.execute_script(
        "return [...document.scripts].filter(s => s.type !== 'application/json').length")


def _built(d):
    return d.execute_script("return document.querySelectorAll('.accordion-content').length")


def _load(d, path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    d.get("about:blank")
    d.get("file://" + path)
    WebDriverWait(d, 10).until(
        lambda d: d.find_element(By.CSS_SELECTOR, ".time .rel").text != "")


def _safe(d):
    """Nothing hostile ran, nothing was requested, nothing went wrong."""
    assert d.execute_script("return window.__qvAlerts") == []
    assert d.execute_script("return document.querySelectorAll('img').length") == 0
    assert _scripts(d) == 1
    outside = [u for u in _requests(d) if not u.startswith(("file://", "data:"))]
    assert outside == []
    errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []


HOSTILE = "/<img src=x onerror=alert(1)>/{id}"
ALL_SHOWN = sorted(["GET " + HOSTILE, "POST /items/{id}", "GET /ok", "GET /half"])


def test_report_in_browser(driver, page_path, output_dir):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    d = driver
    _load(d, page_path)
    assert _built(d) == 0
    assert d.title == "<img src=x onerror=alert(1)>"

    # The deprecated operation hides until its chip is on; every other row shows.
    assert _visible(d) == ALL_SHOWN
    states = {k: r.get_attribute("data-covered") for k, r in _rows(d).items()}
    assert states["GET /ok"] == "covered" and states["GET /half"] == "partial"
    assert states["POST /items/{id}"] == "uncovered"
    # A row without keywords shows a dash for its percent and, covered, a full bar; a row with
    # keywords keeps its figure.
    assert _figure(_rows(d)["GET /ok"]) == ("\u2013", 100)
    assert _figure(_rows(d)["GET /half"]) == ("50%", 50)

    # Open an operation: its content and schema rows show, and a cell explains itself on hover.
    row = _rows(d)["POST /items/{id}"]
    row.find_element(By.CSS_SELECTOR, "label.accordion-header").click()
    content = row.find_element(By.CSS_SELECTOR, ".accordion-content")
    assert content.is_displayed()
    assert row.find_element(By.CSS_SELECTOR, ".op-errors").text == (
        "</script><script>alert(1)</script>")
    cell = row.find_element(By.CSS_SELECTOR, ".sv-row .cell.v.hit")
    ActionChains(d).move_to_element(cell).perform()
    WebDriverWait(d, 5).until(lambda d: cell.get_attribute("data-tip"))
    assert cell.get_attribute("data-tip").startswith("Valid hit - ")
    components = row.find_element(By.CSS_SELECTOR, ".ic-n")
    assert components.text == "<img src=x onerror=alert(1)>"

    # Each state chip hides its rows and shows them again.
    for name, key in (("covered", "GET /ok"), ("partial", "GET /half"),
                      ("uncovered", "POST /items/{id}")):
        chip = _chip(d, name)
        chip.click()
        assert chip.get_attribute("aria-pressed") == "false"
        assert key not in _visible(d)
        assert d.execute_script(f"return document.body.hasAttribute('data-show-{name}')") is False
        chip.click()
        assert key in _visible(d)
    # With every state off nothing shows and the empty state says why.
    for name in ("covered", "partial", "uncovered"):
        _chip(d, name).click()
    assert _visible(d) == []
    empty = d.find_element(By.ID, "empty-state")
    assert empty.is_displayed()
    assert d.find_element(By.ID, "empty-state-title").text == "Nothing to show"
    for name in ("covered", "partial", "uncovered"):
        _chip(d, name).click()
    assert not empty.is_displayed()
    # The deprecated chip brings the deprecated row in.
    _chip(d, "deprecated").click()
    assert "GET /old" in _visible(d)
    _chip(d, "deprecated").click()
    assert "GET /old" not in _visible(d)

    # Search narrows the rows after a short pause; clearing brings them back.
    search = d.find_element(By.ID, "search-input")
    search.send_keys("HALF")
    WebDriverWait(d, 5).until(lambda d: _visible(d) == ["GET /half"])
    # The row found was never opened: its details are not built.
    assert _rows(d)["GET /half"].find_elements(By.CSS_SELECTOR, ".accordion-content") == []
    search.send_keys("zzz")
    WebDriverWait(d, 5).until(lambda d: _visible(d) == [])
    assert d.find_element(By.ID, "empty-state-title").text == "No operations match"
    d.find_element(By.CSS_SELECTOR, ".clear-btn").click()
    assert _visible(d) == ALL_SHOWN

    # Expand all opens (and builds) every row.
    d.find_element(By.ID, "toggle-all").click()
    assert d.find_element(By.ID, "toggle-text").text == "Collapse all"
    assert d.execute_script(
        "return [...document.querySelectorAll('.accordion > input')].every(b => b.checked)")
    assert _built(d) == len(_rows(d))
    assert all(r.find_element(By.CSS_SELECTOR, ".accordion-content").is_displayed()
               for k, r in _rows(d).items() if k in ALL_SHOWN)

    d.save_screenshot(os.path.join(output_dir, "html_report.png"))

    _safe(d)


# Opens every components section and component of the page and its load problems and refusals
# (each builds on its first opening) and returns each row's markup, keyed by its check box id, and
# the markup of the load problems and refusals sections, without the open marks.
COLLECT_ROWS = """
const done = arguments[arguments.length - 1];
const openAll = (selector) => document.querySelectorAll(selector).forEach(d => { d.open = true; });
openAll('.accordion-content details.ref-components-section, details.load-problems, ' +
        'details.refusals');
setTimeout(() => {
  openAll('.accordion-content details.ref-component');
  setTimeout(() => {
    const out = {};
    for (const name of ['load-problems', 'refusals']) {
      const section = document.querySelector('details.' + name);
      if (section) out[name] = section.outerHTML.replace(' open=""', '');
    }
    document.querySelectorAll('.accordion').forEach(row => {
      const copy = row.cloneNode(true);
      copy.querySelectorAll('details[open]').forEach(d => d.removeAttribute('open'));
      out[row.querySelector(':scope > input').id] = copy.outerHTML;
    });
    done(out);
  }, 50);
}, 50);
"""


@pytest.mark.parametrize("name", ["hostile", "components", "dynamic", "own"])
def test_built_rows_equal_written_rows(driver, pages, name):
    from selenium.webdriver.common.by import By

    d = driver
    _load(d, pages(name + "_inline"))
    written = d.execute_async_script(COLLECT_ROWS)
    _load(d, pages(name))
    assert _built(d) == 0
    assert d.execute_script(
        "return document.querySelectorAll('.load-problems li, .refusals li').length") == 0
    d.find_element(By.ID, "toggle-all").click()
    built = d.execute_async_script(COLLECT_ROWS)
    assert written and sorted(built) == sorted(written)
    for key in written:
        assert built[key] == written[key], key
    # The components page lists components and load problems: the comparison saw them built.
    if name == "components":
        assert "load-problems" in written
        assert "<li><code>POST /&lt;b&gt;broken&lt;/b&gt;</code>" in built["load-problems"]
        assert d.execute_script(
            "return document.querySelectorAll('.ref-component-content .sv-row').length") > 0
    # The tree's "$dynamicRef" links to the listed tree, built as it is written.
    if name == "dynamic":
        links = d.execute_script(
            "return [...document.querySelectorAll('.ref-component-content a.ref-link')]"
            ".map(a => a.parentElement.textContent + ' ' + a.getAttribute('href'))")
        assert len(links) == 1, links
        assert links[0].startswith('        "$dynamicRef": "#node" #acc'), links
        assert links[0].endswith("-ref-Tree"), links
    # A body with keywords beside its "$ref" shows its own lines (with the head) above its
    # target's header; a body that is only its reference shows the header alone.
    if name == "own":
        firsts = d.execute_script("""
            const out = {};
            document.querySelectorAll('.accordion').forEach(row => {
              const path = row.querySelector('[data-search]').getAttribute('data-search');
              const first = row.querySelector('.op-detail .sv, .op-detail .ic');
              out[path] = [first.className, first.querySelector('.sv-head') !== null,
                           [...row.querySelectorAll('.sv .cl')].map(c => c.textContent)];
            });
            return out;""")
        for path in ("/ints", "/strict-trees", "/extended"):
            assert firsts[path][:2] == ["sv", True], (path, firsts[path])
        assert firsts["/plain"][:2] == ["ic", True], firsts["/plain"]
        assert '      "type": "integer"' in firsts["/ints"][2]
        assert '  "unevaluatedProperties": false' in firsts["/strict-trees"][2]
        assert '      "$ref": "#/components/schemas/Tag"' in firsts["/extended"][2]
        # The members that "unevaluatedProperties": false refused are listed above the
        # operations and in each row, built as they are written.
        assert ("<li><code>POST /extended</code> request body application/json: "
                "/unevaluatedProperties refused 1 value</li>") in built["refusals"]
        notes = d.execute_script(
            "return [...document.querySelectorAll('.op-refusals li')].map(li => li.textContent)")
        assert notes == ["request body application/json: /unevaluatedProperties refused 1 value",
                         "request body application/json: /unevaluatedProperties refused 2 values"
                         ], notes
    _safe(d)


def test_marks_of_an_ascii_page_render(driver, pages):
    """The page writes its own marks as character references: a page of ASCII texts is ASCII, and
    the browser still shows each mark."""
    from selenium.webdriver.common.by import By

    with open(pages("components"), "rb") as page:
        assert all(byte < 128 for byte in page.read())
    d = driver
    _load(d, pages("components"))
    # Nothing declared: an em dash without a unit; a group without keywords: an en dash.
    cards = {card.find_element(By.CSS_SELECTOR, ".mc-title").get_attribute("textContent"):
             card.find_element(By.CSS_SELECTOR, ".big").text
             for card in d.find_elements(By.CSS_SELECTOR, ".mc")}
    assert cards["Examples"] == "\u2014"
    assert cards["Operations"] == "66.6%"
    groups = [g.get_attribute("textContent")
              for g in d.find_elements(By.CSS_SELECTOR, ".group-pct")]
    assert "\u2013" in groups
    _safe(d)


def test_reference_link_builds_its_target(driver, pages):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    d = driver
    _load(d, pages("components"))
    row = _rows(d)["POST /pets"]
    row.find_element(By.CSS_SELECTOR, "label.accordion-header").click()
    # Pet is shown at the top; its "$ref" to Owner links into the closed, not yet built list.
    assert d.execute_script("return document.querySelectorAll('.ref-component').length") == 0
    link = row.find_element(By.CSS_SELECTOR, ".ic a.ref-link[href$='-ref-Owner']")
    target_id = link.get_attribute("href").split("#", 1)[1]
    link.click()
    target = d.find_element(By.ID, target_id)
    assert target.get_attribute("open") is not None
    section = target.find_element(By.XPATH, "ancestor::details[1]")
    assert "ref-components-section" in section.get_attribute("class")
    assert section.get_attribute("open") is not None
    lines = target.find_elements(By.CSS_SELECTOR, ".ref-component-content .sv-row .cl")
    assert any('"pets"' in line.text for line in lines)
    WebDriverWait(d, 5).until(lambda d: d.execute_script(
        "return location.hash") == "#" + target_id)
    # Owner's own "$ref" to Pet stays text (Pet is the component shown at the top, not listed);
    # the one to the component whose name holds a line break links to it.
    hrefs = [a.get_dom_attribute("href")[1:]
             for a in target.find_elements(By.CSS_SELECTOR, "a.ref-link")]
    assert hrefs == [target_id.replace("-ref-Owner", "-ref-Two\nlines")]
    assert any('"#/components/schemas/Pet"' in line.text for line in lines)
    # The hostile component's name and pattern stay text once built.
    hostile = [c for c in row.find_elements(By.CSS_SELECTOR, ".ref-component")
               if "img" in c.get_attribute("id")]
    assert len(hostile) == 1
    d.execute_script("arguments[0].open = true", hostile[0])
    WebDriverWait(d, 5).until(
        lambda d: hostile[0].find_elements(By.CSS_SELECTOR, ".ref-component-content .sv-row"))
    assert hostile[0].find_element(By.CSS_SELECTOR, ".ref-component-name").text == (
        "<img src=x onerror=alert(1)>")
    assert any("</script><script>alert(1)</script>" in c.text for c in
               hostile[0].find_elements(By.CSS_SELECTOR, ".cl"))
    _safe(d)


def test_refusals_listed_only_where_a_value_failed(driver, pages):
    """Of the bodies each sent one value, only the two whose schema refused it list a refusal:
    in the page's section (built when it opens) and in their own rows' details. A `false` that
    failed inside a value the schema accepted (an if condition, a branch another branch made good,
    contains under minContains 0, a closed subtype the value is not) lists nothing."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    d = driver
    _load(d, pages("refusals"))
    sections = d.find_elements(By.CSS_SELECTOR, "details.refusals")
    assert len(sections) == 1
    section = sections[0]
    assert section.find_element(By.TAG_NAME, "summary").text == "Refused by false subschemas (2)"
    section.find_element(By.TAG_NAME, "summary").click()
    WebDriverWait(d, 5).until(lambda d: section.find_elements(By.CSS_SELECTOR, "li"))
    listed = sorted(li.text for li in section.find_elements(By.CSS_SELECTOR, "li"))
    assert listed == [
        "POST /refused-anyof request body application/json: /anyOf/0 refused 1 value",
        "POST /refused-ap request body application/json: /additionalProperties refused 1 value",
    ]
    rows = _rows(d)
    assert len(rows) == 8
    for name, row in rows.items():
        row.find_element(By.CSS_SELECTOR, "label.accordion-header").click()
        WebDriverWait(d, 5).until(
            lambda d: row.find_elements(By.CSS_SELECTOR, ".accordion-content"))
        notes = row.find_elements(By.CSS_SELECTOR, ".op-refusals li")
        if name in ("POST /refused-ap", "POST /refused-anyof"):
            assert len(notes) == 1, name
        else:
            assert notes == [], name
    _safe(d)
