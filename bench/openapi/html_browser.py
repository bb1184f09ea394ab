"""How long the HTML report of the generated 1,000-operation document takes to open.

Writes the page with the html_page program, opens it from disk in headless Chromium (network off)
and prints the page's size, the time to render it, and the browser's times to DOMContentLoaded,
to the load event (the page's script has run: the page is interactive) and to the first paint.
Needs Debian's chromium, chromium-driver and python3-selenium; downloads nothing.

    python3 bench/openapi/html_browser.py build/dev/bench/openapi/html_page
"""

import os
import shutil
import subprocess
import sys
import tempfile


def main(program):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    with tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, "report.html")
        print(subprocess.run([program, page], check=True, capture_output=True, text=True)
              .stdout.strip())
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=1400,1000"):
            options.add_argument(arg)
        d = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")),
                             options=options)
        try:
            d.set_page_load_timeout(120)
            d.execute_cdp_cmd("Network.enable", {})
            d.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": True, "latency": 0, "downloadThroughput": 0, "uploadThroughput": 0})
            for run in range(3):
                d.get("about:blank")
                d.get("file://" + page)
                t = d.execute_script(
                    "const n = performance.getEntriesByType('navigation')[0];"
                    "const p = performance.getEntriesByName('first-contentful-paint')[0];"
                    "return [n.domInteractive, n.domContentLoadedEventEnd, n.loadEventEnd,"
                    "        p ? p.startTime : -1];")
                print(f"run {run + 1}: dom_interactive_ms={t[0]:.0f} "
                      f"dom_content_loaded_ms={t[1]:.0f} load_ms={t[2]:.0f} "
                      f"first_contentful_paint_ms={t[3]:.0f}")
        finally:
            d.quit()


if __name__ == "__main__":
    main(sys.argv[1])
