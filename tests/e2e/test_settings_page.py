"""The settings page in the real window: the application version, a new
retention choice written to the state file, and the terms page opened from it
with its close controls, which lead back to the settings."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import run_checks, wait_for, wait_for_page  # noqa: E402

TEXT = "return document.querySelector('#app').innerText"


def read_settings(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)["settings"]
    except (OSError, ValueError, KeyError):  # not there yet, or being written
        return None


def checks(session, check):
    wait_for_page(session)
    state = os.path.join(session.home, ".config", "io.bramblebox.app", "state-3.json")
    wait_for(lambda: os.path.exists(state), "the state file of the start-up")

    session.execute("location.hash = '#/public/settings'")
    version = wait_for(lambda: session.execute(
        "const p = [...document.querySelectorAll('#app p')].find(p => p.textContent.startsWith('Application version: '));"
        "return p && p.textContent.length > 'Application version: '.length && p.textContent"),
        "the application version")
    check(version.strip().split(": ")[1][:1].isdigit(), "the page shows the version: %r" % version)
    check(session.execute("return document.querySelector('#app select').selectedOptions[0].textContent.trim()")
          == "24 hours", "the default retention is marked")

    session.execute("const s = document.querySelector('#app select'); s.value = '168';"
                    "s.dispatchEvent(new Event('change', {bubbles: true}));")
    written = wait_for(lambda: (lambda s: s if s and s.get("keep_hours") == "168" else None)(read_settings(state)),
                       "the state file to hold the new retention")
    check(written["keep_hours"] == "168", "choosing 7 days writes \"168\": %r" % (written,))
    session.screenshot(os.path.join(ARTIFACTS, "settings-page.png"))

    session.execute("[...document.querySelectorAll('#app a')].find(a => a.textContent.includes('Terms')).click()")
    wait_for(lambda: session.execute(
        "return document.querySelector('#app h1')?.textContent.trim() === 'Terms and conditions'"), "the terms page")
    controls = session.execute(
        "return [...document.querySelectorAll('#app button')].map(b => b.getAttribute('aria-label') || b.textContent.trim())")
    check(session.execute("return location.hash") == "#/public/terms?closable=true" and
          controls == ["Close settings", "Close"], "the terms page shows both close controls: %r" % (controls,))
    session.screenshot(os.path.join(ARTIFACTS, "terms-page.png"))

    session.execute("[...document.querySelectorAll('#app button')].find(b => b.textContent.trim() === 'Close').click()")
    wait_for(lambda: session.execute("return location.hash") == "#/public/settings", "the way back to the settings")
    wait_for(lambda: "Keep auto-version history" in session.execute(TEXT), "the settings page again")
    check(True, "Close returns to the settings page")


if __name__ == "__main__":
    ARTIFACTS = sys.argv[2]
    sys.exit(run_checks(sys.argv[1], checks))
