"""The window opens at its size with the page from the embedded table; the page's
call channel answers a command and refuses calls outside the access grant."""
import os
import struct
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Session, wait_for  # noqa: E402


def png_size(png):
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "screenshot is no PNG"
    return struct.unpack(">II", png[16:24])


def main(program, artifacts):
    session = Session(program)
    failures = []
    passed = []

    def check(condition, message):
        print(("ok    " if condition else "FAIL  ") + message)
        (passed if condition else failures).append(message)

    try:
        url = wait_for(lambda: session.session("GET", "/url"), "the page address")
        check(url == "bramblebox://app/index.html", "page address is the embedded table's: %s" % url)
        title = wait_for(lambda: session.execute("return document.querySelector('#app h1')?.textContent"),
                         "the root component to mount")
        check(title == "Bramblebox", "root component mounted into #app")
        version = wait_for(lambda: session.execute("return document.querySelector('#app p')?.textContent"),
                           "the version line")
        check(version == "Version 0.7.0", "page asked the shell for the version: %s" % version)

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

        png = session.screenshot(os.path.join(artifacts, "main-window.png"))
        check(png_size(png)[0] >= 400, "screenshot saved (%d x %d)" % png_size(png))
    except Exception:
        traceback.print_exc()
        failures.append("exception")
    finally:
        session.close()
    if failures:
        print(session.driver_log()[-4000:])
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
