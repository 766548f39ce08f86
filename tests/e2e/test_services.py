"""The services' page operations through the real program's call channel: host
name, configuration folder, launch at login, text files and their status, folder
watching; and a second launch
of the program, which hands over to the running one and shows its window."""
import functools
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import run_checks, wait_for, wait_for_page  # noqa: E402


def checks(program, session, check):
    wait_for_page(session)
    config = os.path.join(session.home, ".config")

    answer = session.call("plugin:os|hostname", {})
    check(answer == {"ok": True, "value": socket.gethostname()}, "host name: %r" % (answer,))
    answer = session.call("plugin:path|resolve_directory", {"directory": "AppConfig"})
    check(answer == {"ok": True, "value": os.path.join(config, "io.bramblebox.app")},
          "application configuration folder: %r" % (answer,))

    entry = os.path.join(config, "autostart", "io.bramblebox.app.desktop")
    check(session.call("plugin:autostart|is_enabled", {}) == {"ok": True, "value": False}, "launch at login off")
    check(session.call("plugin:autostart|enable", {})["ok"], "launch at login enabled")
    text = open(entry).read() if os.path.exists(entry) else ""
    check('\nExec="%s"\n' % os.path.realpath(program) in text, "entry runs the program alone: %r" % text)
    check(session.call("plugin:autostart|is_enabled", {}) == {"ok": True, "value": True}, "reads as on")
    check(session.call("plugin:autostart|disable", {})["ok"] and not os.path.exists(entry), "disabled again")

    state = os.path.join(config, "io.bramblebox.app", "state", "state-3.json")
    answer = session.call("plugin:fs|exists", {"path": state})
    check(answer == {"ok": True, "value": False}, "no state file yet: %r" % (answer,))
    answer = session.call("plugin:fs|write_text_file", {"path": state, "data": '{"drives":["é"]}'})
    check(answer == {"ok": True, "value": None}, "state file written, folders created: %r" % (answer,))
    check(session.call("plugin:fs|exists", {"path": state}) == {"ok": True, "value": True}, "state file there")
    answer = session.call("plugin:fs|read_text_file", {"path": state})
    check(answer == {"ok": True, "value": '{"drives":["é"]}'}, "state file read back: %r" % (answer,))
    link = os.path.join(session.home, "state-link")
    os.symlink(state, link)
    answer = session.call("plugin:fs|lstat", {"path": link})
    value = answer.get("value") or {}
    check(answer["ok"] and value.get("isSymlink") is True and value.get("isFile") is False
          and value.get("size") == len(state) and isinstance(value.get("mtime"), int),
          "lstat tells of the link itself: %r" % (answer,))
    outside = os.path.join(os.path.dirname(session.home), "outside-%d.txt" % os.getpid())
    refused = session.call("plugin:fs|write_text_file", {"path": outside, "data": "x"})
    check(not refused["ok"] and not os.path.exists(outside), "writing outside the file scope is refused: %r" % (refused,))

    folder = os.path.join(session.home, "drive")
    os.makedirs(folder)
    session.execute("window.__e2e_messages = [];"
                    "globalThis.__bramblebox_deliver = (id, message) => window.__e2e_messages.push([id, message]);")
    answer = session.call("plugin:fs|watch", {"paths": [folder], "options": {"recursive": True, "delayMs": 200},
                                               "onEvent": {"__channel__": 90}})
    check(answer["ok"], "watch started: %r" % (answer,))
    with open(os.path.join(folder, "new.txt"), "w") as f:
        f.write("x")
    reports = wait_for(lambda: [m for m in session.execute("return window.__e2e_messages")
                                if m[0] == 90 and "new.txt" in m[1]], "a change report", timeout=20)
    check('"create"' in reports[0][1], "the page hears of the new file: %s" % reports[0][1])
    check(session.call("plugin:fs|unwatch", {"rid": answer.get("value")})["ok"], "watch stopped")
    refused = session.call("plugin:fs|watch", {"paths": ["/etc"], "options": {"recursive": True, "delayMs": 200},
                                                "onEvent": {"__channel__": 91}})
    check(not refused["ok"], "watching outside the file scope is refused: %r" % (refused,))

    session.call("plugin:window|hide", {"label": "main"})
    check(session.call("plugin:window|is_visible", {"label": "main"})["value"] is False, "window hidden")
    env = dict(os.environ, HOME=session.home, XDG_CONFIG_HOME=config)
    second = subprocess.run([program, "--some", "argument"], env=env, timeout=60,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(second.returncode == 0, "second launch exits with code 0: %d %r" % (second.returncode, second.stdout))
    shown = wait_for(lambda: session.call("plugin:window|is_visible", {"label": "main"})["value"] or None,
                     "the window to be shown again", timeout=20)
    check(shown is True, "the running copy shows its window")


if __name__ == "__main__":
    sys.exit(run_checks(sys.argv[1], functools.partial(checks, sys.argv[1])))
