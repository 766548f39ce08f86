"""A small WebDriver client over HTTP (standard library only) that starts
WebKitWebDriver and the program under test through it."""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, timeout=30.0, interval=0.1):
    """Polls `condition` until it answers a true value; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = condition()
            if last:
                return last
        except WebDriverError as error:
            last = error
        time.sleep(interval)
    raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))


def wait_for_page(session):
    """Waits until the page's root component has mounted into #app; answers its theme attribute."""
    return wait_for(lambda: session.execute("return document.querySelector('#app .app-root')?.dataset.theme"),
                    "the root component to mount")


def drag_onto_window(drag_source, paths):
    """Drags `paths` from a helper window at (700, 100) to (200, 200) in window "main"."""
    source = subprocess.Popen([drag_source, "700", "100"] + paths, stdout=subprocess.PIPE, text=True)
    try:
        assert source.stdout.readline().strip() == "ready", "the drag source did not start"
        steps = [["mousemove", "750", "150"], ["mousedown", "1"], ["mousemove", "740", "150"],
                 ["mousemove", "600", "180"], ["mousemove", "300", "200"], ["mousemove", "200", "200"],
                 ["mousemove", "205", "205"], ["mouseup", "1"]]
        for step in steps:
            subprocess.run(["xdotool"] + step, check=True)
            time.sleep(0.1)  # each step is a separate pointer event the toolkits see
    except BaseException:
        source.terminate()
        source.wait()
        raise
    return source


class WebDriverError(Exception):
    pass


class Session:
    """One WebDriver session with the program started by WebKitWebDriver."""

    def __init__(self, program, args=("--automation",), prepare=None):
        """`prepare(home)`, when given, runs on the fresh home folder before the program starts."""
        self.home = tempfile.mkdtemp(prefix="bramblebox-e2e-home-")
        if prepare:
            prepare(self.home)
        env = dict(os.environ)
        env["HOME"] = self.home
        env["XDG_CONFIG_HOME"] = os.path.join(self.home, ".config")
        env.pop("XDG_CONFIG_DIRS", None)
        self.port = free_port()
        self.log = tempfile.TemporaryFile()
        # Its own process group, so the driver and the program it starts end together.
        self.driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                       stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.base = "http://127.0.0.1:%d" % self.port
        self.id = None
        try:
            wait_for(self._ready, "WebKitWebDriver to listen")
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": program, "args": list(args)}}}}
            self.id = self.request("POST", "/session", caps)["sessionId"]
        except BaseException:
            self.close()
            raise

    def _ready(self):
        try:
            return self.request("GET", "/status").get("ready")
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise WebDriverError("%s %s: %s" % (method, path, error.read().decode(errors="replace")))

    def session(self, method, path, body=None):
        return self.request(method, "/session/%s%s" % (self.id, path), body)

    def execute(self, script, *args):
        return self.session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.session("POST", "/execute/async", {"script": script, "args": list(args)})

    def call(self, cmd, args):
        """Posts one call through the page's channel exactly as the page's own
        shell module does; answers {"ok": bool, "value": parsed answer}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.bramblebox.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))"
            ".then(text => done({ok: true, value: JSON.parse(text)}),"
            "      error => { let v; try { v = JSON.parse(error.message); } catch (e) { v = error.message; }"
            "                 done({ok: false, value: v}); });",
            cmd, args)

    def listen(self, event, channel):
        """Collects the page's channel messages in window.__e2e_messages as
        [channel, text] pairs (passing them on to the page) and subscribes `channel` to `event` of window
        main; answers the subscription's call result."""
        # The page's own receiver still gets every message, so its subscriptions go on working.
        self.execute("window.__e2e_messages = window.__e2e_messages || [];"
                     "if (!window.__e2e_collect) {"
                     "  const page = globalThis.__bramblebox_deliver;"
                     "  window.__e2e_collect = (id, message) => {"
                     "    window.__e2e_messages.push([id, message]); if (page) page(id, message); };"
                     "}"
                     "globalThis.__bramblebox_deliver = window.__e2e_collect;")
        return self.call("plugin:event|listen", {"event": event, "target": {"kind": "Window", "label": "main"},
                                                 "handler": {"__channel__": channel}})

    def screenshot(self, path):
        # Let the page paint what it has drawn so far before the capture.
        self.execute_async("const done = arguments[0];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        png = base64.b64decode(self.session("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        return png

    def close(self):
        if self.id is not None:
            try:
                self.session("DELETE", "")
            except (OSError, WebDriverError):
                pass
            self.id = None
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.driver.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.driver.wait(timeout=10)
                break
            except subprocess.TimeoutExpired:
                continue
        shutil.rmtree(self.home, ignore_errors=True)

    def driver_log(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")


def run_checks(program, body, prepare=None):
    """Starts a session with `program` (its home folder first handed to
    `prepare`, when given), runs body(session, check) where check(condition,
    message) records one result, closes the session and prints the closing
    "N passed, N failed" line; answers the exit code."""
    import traceback

    session = Session(program, prepare=prepare)
    failures, passed = [], []

    def check(condition, message):
        print(("ok    " if condition else "FAIL  ") + message)
        (passed if condition else failures).append(message)

    try:
        body(session, check)
    except Exception:
        traceback.print_exc()
        failures.append("exception")
    finally:
        session.close()
    if failures:
        print(session.driver_log()[-4000:])
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0
