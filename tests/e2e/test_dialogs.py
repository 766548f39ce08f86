"""Native dialogs opened by the page are answered as a person would answer
them: key presses to the real GTK dialog on the X display. A message is
acknowledged with Return; a confirmation is accepted with Return and turned
down with Escape, and the page hears true or false."""
import functools
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import run_checks, wait_for, wait_for_page  # noqa: E402


def start_call(session, slot, cmd, args):
    """Posts a call through the page's channel without waiting for its answer,
    which lands in window.__e2e_answers[slot] as {ok, value}."""
    session.execute(
        "window.__e2e_answers = window.__e2e_answers || {};"
        "const slot = arguments[0];"
        "window.webkit.messageHandlers.bramblebox.postMessage(JSON.stringify({cmd: arguments[1], args: arguments[2]}))"
        ".then(text => { window.__e2e_answers[slot] = {ok: true, value: JSON.parse(text)}; },"
        "      error => { window.__e2e_answers[slot] = {ok: false, value: String(error.message)}; });",
        slot, cmd, args)


def dialog_window(title):
    """The X window id of the visible dialog titled `title`, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ids = found.stdout.split()
    return ids[-1] if ids else None


def answer_dialog(session, title, key):
    """Waits for the dialog titled `title`, gives it the keyboard focus and
    presses `key` on the keyboard."""
    window = wait_for(lambda: dialog_window(title), "the dialog %r" % title, timeout=20)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)
    return window


def answer_of(session, slot):
    return wait_for(lambda: session.execute("return (window.__e2e_answers || {})[arguments[0]]", slot),
                    "the answer of %s" % slot, timeout=20)


def checks(session, check):
    wait_for_page(session)
    cases = [
        ("message", "plugin:dialog|message", {"message": "The drive was saved.", "title": "Saved", "kind": "info"},
         "Return", None),
        ("accepted", "plugin:dialog|confirm", {"message": "Remove version 3?", "title": "Remove version",
                                               "kind": "warning"}, "Return", True),
        ("declined", "plugin:dialog|confirm", {"message": "Remove version 4?", "title": "Remove again",
                                               "kind": "warning"}, "Escape", False),
    ]
    for slot, cmd, args, key, expected in cases:
        start_call(session, slot, cmd, args)
        window = answer_dialog(session, args["title"], key)
        answer = answer_of(session, slot)
        check(answer == {"ok": True, "value": expected}, "%s answered with %s: %r" % (slot, key, answer))
        gone = wait_for(lambda: dialog_window(args["title"]) != window, "the dialog to close", timeout=20)
        check(gone, "%s: the dialog closed" % slot)


if __name__ == "__main__":
    sys.exit(run_checks(sys.argv[1], checks))
