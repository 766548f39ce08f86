"""The window opens at its size with the page from the embedded table; the page's
call channel answers a command and refuses calls outside the access grant."""
import functools
import hashlib
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import drag_onto_window, run_checks, wait_for, wait_for_page  # noqa: E402


def png_size(png):
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "screenshot is no PNG"
    return struct.unpack(">II", png[16:24])


def checks(artifacts, drag_source, close_request, session, check):
    url = wait_for(lambda: session.session("GET", "/url"), "the page address")
    check(url == "bramblebox://app/index.html", "page address is the embedded table's: %s" % url)
    theme = wait_for_page(session)
    check(theme in ("bb-light", "bb-dark"), "root component mounted into #app: %s" % theme)
    empty = wait_for(lambda: session.execute("return document.querySelector('#app h3')?.textContent"), "the overview")
    check(empty == "No folders are being tracked yet.", "overview shows no folders: %s" % empty)
    button = session.execute("return [...document.querySelectorAll('#app button')].map(b => b.textContent.trim())"
                             ".find(t => t === 'Track a folder')")
    check(button == "Track a folder", "overview offers the Track a folder button")
    root = session.execute("const r = document.querySelector('#app .app-root'), s = getComputedStyle(r);"
                           "return [r.dataset.theme, s.backgroundColor, s.borderBottomLeftRadius, s.fontSize]")
    check(root == ["bb-light", "rgb(243, 244, 246)", "10px", "15px"], "light theme on the root: %r" % (root,))
    answer = session.call("plugin:app|version", {})
    check(answer == {"ok": True, "value": "0.7.0"}, "the shell reports the version: %r" % (answer,))

    # The page's store ends its start-up by writing the state file.
    state = os.path.join(session.home, ".config", "io.bramblebox.app", "state-3.json")
    text = wait_for(lambda: os.path.exists(state) and open(state, encoding="utf-8").read(), "the state file")
    saved = json.loads(text)
    settings = saved.get("settings", {})
    check(text == json.dumps(saved, separators=(",", ":"), ensure_ascii=False) and saved.get("drives") == []
          and list(settings) == ["autostart", "autoversion", "keep_hours", "author", "theme", "current_theme",
                                 "always_on_top", "seen_help_messages"]
          and settings["keep_hours"] == "24" and settings["theme"] == "auto"
          and settings["author"] == socket.gethostname() and settings["seen_help_messages"] == [],
          "start-up wrote the state file: %s" % text)

    fonts = session.execute_async(
        "const done = arguments[0];"
        "document.fonts.ready.then(() => done([...document.fonts].filter(f => f.status === 'loaded')"
        ".map(f => f.weight + ' ' + f.style).sort()));")
    check("bold normal" in fonts and "normal normal" in fonts, "page fonts load from the table: %r" % (fonts,))

    rect = session.session("GET", "/window/rect")
    check((rect["width"], rect["height"]) == (460, 540), "window is 460 x 540: %r" % rect)
    inner = session.execute("return [window.innerWidth, window.innerHeight]")
    check(inner == [460, 540], "page is 460 x 540: %r" % inner)

    folder = tempfile.mkdtemp(prefix="drive-", dir=session.home)
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("first")
    answer = session.call("get_drive", {"path": folder})
    value = answer.get("value")
    check(answer.get("ok") and isinstance(value, dict) and value.get("path") == folder
          and "index" in value and value["index"].get("current") == "0",
          "get_drive answers a Drive: %r" % (answer,))

    answer = session.call("plugin:window|close", {"label": "main"})
    check(not answer["ok"] and "not allowed" in answer["value"], "window close refused: %r" % (answer,))
    answer = session.call("plugin:fs|exists", {"path": "/etc/passwd"})
    check(not answer["ok"] and "forbidden path" in answer["value"], "fs outside scope refused: %r" % (answer,))
    answer = session.call("plugin:fs|exists", {"path": os.path.join(session.home, ".config")})
    check(answer["ok"] or "forbidden" not in str(answer["value"]), "fs inside scope passes the grant: %r" % (answer,))
    answer = session.call("get_Drive", {"path": folder})
    check(answer == {"ok": False, "value": "Command get_Drive not found"}, "unknown command: %r" % (answer,))

    # Window events travel back through a channel to the page's receiver.
    answer = session.listen("window-theme-changed", 41)
    check(answer["ok"], "subscribed to theme changes: %r" % (answer,))
    answer = session.call("plugin:theme|set_theme", {"theme": "dark"})
    check(answer == {"ok": True, "value": None}, "theme set to dark: %r" % (answer,))
    check(session.call("plugin:window|theme", {"label": "main"}) == {"ok": True, "value": "dark"},
          "window theme is dark")
    # The page's own store subscribes too; look at this test's channel only.
    messages = wait_for(lambda: [m for m in session.execute("return window.__e2e_messages") or [] if m[0] == 41],
                        "the theme event")
    check(messages and messages[0][0] == 41 and '"payload":"dark"' in messages[0][1],
          "theme change delivered to the channel: %r" % (messages,))
    session.call("plugin:theme|set_theme", {"theme": "auto"})

    # The page stays on its own content.
    session.execute("window.__e2e_marker = 1;"
                    "const a = document.createElement('a'); a.href = 'https://example.com/'; a.target = '_blank';"
                    "a.id = 'e2e-link'; a.textContent = 'external'; document.body.appendChild(a); a.click();"
                    "location.href = 'https://example.com/';")
    # A refused navigation leaves no trace, so watch the page for a while.
    time.sleep(1.0)
    check(session.execute("return window.__e2e_marker") == 1, "the page was not replaced")
    handles = session.session("GET", "/window/handles")
    check(len(handles) == 1, "no new window for a _blank link: %r" % (handles,))
    check(session.session("GET", "/url") == "bramblebox://app/index.html", "navigation away refused")
    session.execute("document.getElementById('e2e-link').remove()")

    if drag_source:
        session.execute("window.__e2e_messages = [];")
        for n, event in enumerate(["window-drag-enter", "window-drag-over", "window-drag-drop"]):
            session.call("plugin:event|listen", {"event": event, "handler": {"__channel__": 50 + n}})
        source = drag_onto_window(drag_source, [folder])
        try:
            messages = wait_for(lambda: [m for m in session.execute("return window.__e2e_messages")
                                         if m[0] == 52], "the drop event", timeout=20)
        finally:
            source.terminate()
            source.wait()
        seen = {m[0] for m in session.execute("return window.__e2e_messages")}
        drop = json.loads(messages[0][1])
        check({50, 51, 52} <= seen and drop["payload"]["paths"] == [folder],
              "a dragged folder reaches the page: %r" % (drop,))
        # The page tracks the dropped folder: saved in the state file, its first version labelled.
        index_file = os.path.join(folder, ".bramblebox", "index.json")

        def first_version():
            try:
                with open(index_file, encoding="utf-8") as f:
                    index = json.load(f)
            except (OSError, ValueError):  # not there yet, or being written
                return None
            first = index["versions"].get(index["current"], {})
            return first if first.get("label") == "First version" and first.get("keep") is True else None

        first = wait_for(first_version, "the dropped folder's first version to be labelled and kept")
        listed = json.loads(open(state, encoding="utf-8").read())["drives"]
        check(listed == [folder],
              "the dropped folder is tracked, saved and its first version labelled: %r %r" % (listed, first))
        card = wait_for(lambda: session.execute(
            "const a = document.querySelector('#app a[href^=\"#/drive/\"]');"
            "return a && !a.querySelector('.loading-indicator') && location.hash === '#/'"
            " ? [a.getAttribute('href'), a.textContent.replace(/\\s+/g, ' ').trim()] : null"), "the drive card")
        check(card[0] == "#/drive/" + hashlib.sha1(folder.encode()).hexdigest()
              and re.fullmatch(re.escape(os.path.basename(folder)) + r" Updated (just now|\d+ minutes? ago)"
                               r" First version 1 version 1 file", card[1]),
              "the overview shows the dropped folder's card: %r" % (card,))

    answer = session.call("plugin:window|hide", {"label": "main"})
    visible = session.call("plugin:window|is_visible", {"label": "main"})
    session.call("plugin:window|show", {"label": "main"})
    check(answer["ok"] and visible == {"ok": True, "value": False}, "window hides: %r" % (visible,))

    if close_request:
        # The close control only hides the window; the program and its page keep running.
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Bramblebox$"],
                             capture_output=True, text=True).stdout.split()
        check(ids, "window main is found on the screen")
        # More than one X window of the program may carry the name; the request goes to each.
        for window_id in ids:
            subprocess.run([close_request, window_id], check=True)
        hidden = wait_for(lambda: session.call("plugin:window|is_visible", {"label": "main"}) ==
                          {"ok": True, "value": False}, "the close request to hide the window")
        alive = session.execute("return document.querySelector('#app .app-root') !== null")
        session.call("plugin:window|show", {"label": "main"})
        check(hidden and alive, "closing the window hides it and the page lives on")

    png = session.screenshot(os.path.join(artifacts, "main-window.png"))
    check(png_size(png)[0] >= 400, "screenshot saved (%d x %d)" % png_size(png))


if __name__ == "__main__":
    drag_source = sys.argv[3] if len(sys.argv) > 3 else None
    close_request = sys.argv[5] if len(sys.argv) > 5 else None
    sys.exit(run_checks(sys.argv[1], functools.partial(checks, sys.argv[2], drag_source, close_request)))
