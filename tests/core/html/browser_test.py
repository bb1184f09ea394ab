"""The HTML report in a real browser: headless Chromium driven by Selenium.

Opens a generated report from a file with the network switched off, and checks that the page
logs no console error and makes no request, that every filter, the search, the expand toggle,
an operation row and a cell tooltip work, and that none of the document's hostile names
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
def page_path(output_dir):
    path = os.path.join(output_dir, "sample_report.html")
    subprocess.run([os.environ["QV_HTML_SAMPLE"], path], check=True)
    return path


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


def _chip(d, name):
    from selenium.webdriver.common.by import By

    return d.find_element(By.CSS_SELECTOR, f'.filter-chip[data-filter="{name}"]')


HOSTILE = "/<img src=x onerror=alert(1)>/{id}"
ALL_SHOWN = sorted(["GET " + HOSTILE, "POST /items/{id}", "GET /ok", "GET /half"])


def test_report_in_browser(driver, page_path, output_dir):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    d = driver
    d.get("file://" + page_path)
    WebDriverWait(d, 10).until(
        lambda d: d.find_element(By.CSS_SELECTOR, ".time .rel").text != "")
    assert d.title == "<img src=x onerror=alert(1)>"

    # The deprecated operation hides until its chip is on; every other row shows.
    assert _visible(d) == ALL_SHOWN
    states = {k: r.get_attribute("data-covered") for k, r in _rows(d).items()}
    assert states["GET /ok"] == "covered" and states["GET /half"] == "partial"
    assert states["POST /items/{id}"] == "uncovered"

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
    search.send_keys("zzz")
    WebDriverWait(d, 5).until(lambda d: _visible(d) == [])
    assert d.find_element(By.ID, "empty-state-title").text == "No operations match"
    d.find_element(By.CSS_SELECTOR, ".clear-btn").click()
    assert _visible(d) == ALL_SHOWN

    # Expand all opens every row.
    d.find_element(By.ID, "toggle-all").click()
    assert d.find_element(By.ID, "toggle-text").text == "Collapse all"
    assert d.execute_script(
        "return [...document.querySelectorAll('.accordion > input')].every(b => b.checked)")

    d.save_screenshot(os.path.join(output_dir, "html_report.png"))

    # Nothing hostile ran, nothing was requested, nothing went wrong.
    assert d.execute_script("return window.__qvAlerts") == []
    assert d.execute_script("return document.querySelectorAll('img').length") == 0
    assert d.execute_script("return document.scripts.length") == 1
    outside = [u for u in _requests(d) if not u.startswith(("file://", "data:"))]
    assert outside == []
    errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []
