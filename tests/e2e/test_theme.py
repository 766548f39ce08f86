"""The window theme follows the system's colour scheme as the desktop portal
tells it (through ReadOne, or the older Read), GTK's settings where the portal
has no preference, and the portal's announced changes while the theme is
"auto"; a theme the page sets holds until it sets "auto" again."""
import functools
import os
import select
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import run_checks, wait_for, wait_for_page  # noqa: E402


class Portal:
    """The fake portal on this run's session bus, answering `scheme`."""

    def __init__(self, program, scheme, *options):
        self.process = subprocess.Popen([program, str(scheme), *options], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.expect("ready")

    def expect(self, word, timeout=30):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        line = self.process.stdout.readline().strip() if ready else None
        if line != word:
            raise AssertionError("fake portal said %r, not %r" % (line, word))

    def announce(self, scheme):
        self.process.stdin.write("%d\n" % scheme)
        self.process.stdin.flush()
        self.expect("changed")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def theme(session):
    return session.call("plugin:theme|get_theme", {}).get("value")


def root_style(session):
    """The root component's theme and the colours, corner and base size it draws with."""
    return session.execute("const r = document.querySelector('#app .app-root'); if (!r) return null;"
                           "const s = getComputedStyle(r);"
                           "return [r.dataset.theme, s.backgroundColor, s.borderBottomLeftRadius, s.fontSize]")


def follows_changes(portal, session, check):
    wait_for_page(session)
    check(theme(session) == "dark", "starts dark as the portal prefers")
    check(session.call("plugin:window|theme", {"label": "main"}) == {"ok": True, "value": "dark"},
          "window main is dark")
    root = wait_for(lambda: (lambda r: r if r and r[0] == "bb-dark" else None)(root_style(session)),
                    "the root to take the dark theme")
    check(root == ["bb-dark", "rgb(3, 7, 18)", "0px", "15px"], "dark root: %r" % (root,))
    answer = session.listen("window-theme-changed", 61)
    check(answer["ok"], "subscribed to theme changes: %r" % (answer,))

    portal.announce(2)
    # The page's own store subscribes too; look at this test's channel only.
    messages = wait_for(lambda: [m for m in session.execute("return window.__e2e_messages") or [] if m[0] == 61],
                        "the theme event")
    check(messages[0][0] == 61 and '"payload":"light"' in messages[0][1],
          "the portal's change to light reaches the page: %r" % (messages,))
    check(theme(session) == "light", "theme is light")
    # The store follows the system in "auto", and the root switches its theme without a reload.
    root = wait_for(lambda: (lambda r: r if r and r[0] == "bb-light" else None)(root_style(session)),
                    "the root to turn light")
    check(root == ["bb-light", "rgb(243, 244, 246)", "10px", "15px"], "light root: %r" % (root,))

    check(session.call("plugin:theme|set_theme", {"theme": "dark"})["ok"] and theme(session) == "dark",
          "a theme the page sets wins over the system's")
    check(session.call("plugin:theme|set_theme", {"theme": "light"})["ok"] and theme(session) == "light",
          "and so does light")
    portal.announce(1)
    check(session.call("plugin:theme|set_theme", {"theme": "auto"})["ok"], "back to auto")
    check(wait_for(lambda: theme(session) == "dark", "auto to follow the portal's dark"),
          "auto follows the portal's latest scheme")


def starts_as(expected, what, portal, session, check):
    wait_for_page(session)
    check(theme(session) == expected, "%s: starts %s (%r)" % (what, expected, theme(session)))


def main(program, portal_program):
    failed = 0
    phases = [
        ((1,), follows_changes),
        ((1, "--without-read-one"), functools.partial(starts_as, "dark", "a portal without ReadOne")),
        ((0,), functools.partial(starts_as, "light", "a portal with no preference leaves GTK's")),
    ]
    for portal_args, body in phases:
        portal = Portal(portal_program, *portal_args)
        try:
            failed |= run_checks(program, functools.partial(body, portal))
        finally:
            portal.close()
    # No portal at all: GTK's settings, and no stall at start.
    failed |= run_checks(program, functools.partial(starts_as, "light", "no portal", None))
    return failed


if __name__ == "__main__":
    helpers = {os.path.basename(path): path for path in sys.argv[3:]}
    sys.exit(main(sys.argv[1], helpers["bb_e2e_fake_portal"]))
