"""The main road through the real program: start-up opens the folders of the
state file (dropping one that no longer exists) and saves the file; a change in
a tracked folder becomes a new version after two quiet seconds and shows on the
drive page without a reload; a folder dropped on the window is tracked, its
first version labelled, saved in the state file and watched, and moving it
away turns its page into the warning."""
import functools
import hashlib
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import drag_onto_window, run_checks, wait_for, wait_for_page  # noqa: E402

QUIET_SECONDS = 2.0


def state_path(home):
    return os.path.join(home, ".config", "io.bramblebox.app", "state-3.json")


def write_file(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def prepare(home):
    """A saved folder with one file, and a saved folder that is gone; the file
    is written the way no save of the program writes it (indented, retention as
    a number, no author), so its rewrite at start-up shows."""
    alpha = os.path.join(home, "alpha")
    os.makedirs(alpha)
    write_file(os.path.join(alpha, "notes.txt"), "first")
    settings = {"autostart": False, "autoversion": True, "keep_hours": 24, "author": "", "theme": "auto",
                "current_theme": "light", "always_on_top": False, "seen_help_messages": []}
    os.makedirs(os.path.dirname(state_path(home)))
    write_file(state_path(home), json.dumps({"settings": settings, "drives": [alpha, os.path.join(home, "gone")]},
                                            indent=2))


def read_json(path):
    """The parsed file, or None while it is missing or being written."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def index_of(folder):
    return read_json(os.path.join(folder, ".bramblebox", "index.json"))


def version_count(folder):
    index = index_of(folder)
    return len(index["versions"]) if index else 0


def card_texts(session):
    """The overview's drive cards as [href, text] pairs."""
    return session.execute("return [...document.querySelectorAll('#app a[href^=\"#/drive/\"]')]"
                           ".map(a => [a.getAttribute('href'), a.textContent.replace(/\\s+/g, ' ').trim()])")


def card_of(session, name):
    """The text of the card whose name line is `name`, once it shows its badges."""
    for href, text in card_texts(session) or []:
        if text.startswith(name + " ") and "version" in text:
            return text
    return None


def change_and_wait_for_version(folder, name, count, while_quiet=lambda: None):
    """Changes `name` in `folder`, runs `while_quiet` and waits for the drive's
    version `count`; answers the seconds from the change to the version's
    appearance."""
    write_file(os.path.join(folder, name), "changed at %f" % time.time())
    changed = time.monotonic()
    while_quiet()
    wait_for(lambda: version_count(folder) >= count, "version %d of %s" % (count, folder), timeout=20, interval=0.05)
    return time.monotonic() - changed


def checks(drag_source, session, check):
    home = session.home
    alpha = os.path.join(home, "alpha")
    wait_for_page(session)

    # Start-up ends by saving: compact, the retention as text, the host name as
    # author, the folder that is gone left out.
    text = wait_for(lambda: (lambda t: t if t and not t.startswith("{\n") else None)(
        open(state_path(home), encoding="utf-8").read()), "the state file to be rewritten")
    saved = json.loads(text)
    settings = saved.get("settings", {})
    check(text == json.dumps(saved, separators=(",", ":"), ensure_ascii=False) and saved.get("drives") == [alpha]
          and settings.get("keep_hours") == "24" and settings.get("author") == socket.gethostname(),
          "start-up saved the existing folder only, compact: %s" % text)

    index = index_of(alpha)
    check(index is not None and list(index["versions"]) == ["1"] and index["current"] == "1"
          and set(index["versions"]["1"]["files"]) == {"notes.txt"} and index.get("keep_hours") == 24,
          "the saved folder was opened, versioned once and sent the retention: %r" % (index,))
    check(not os.path.exists(os.path.join(home, "gone")), "the folder that is gone was not made again")

    card = wait_for(lambda: card_of(session, "alpha"), "the card of alpha")
    check("Version 1" in card and "1 version" in card and "1 file" in card, "overview card of alpha: %s" % card)
    drive_id = hashlib.sha1(alpha.encode()).hexdigest()
    check([href for href, _ in card_texts(session)] == ["#/drive/" + drive_id],
          "one card, leading to the drive page by the index id")

    # On the drive page a change becomes a version two quiet seconds later,
    # shown without a reload.
    session.execute("window.__e2e_marker = 1; location.hash = arguments[0];", "#/drive/" + drive_id)
    cards = "return document.querySelectorAll('#app .version').length"
    wait_for(lambda: session.execute(cards) == 1, "the drive page's one version card")
    # While the quiet time runs, the current card shows that changes were detected.
    busy_cards = "return document.querySelectorAll('#app .version .loading-indicator').length"
    detected = []
    elapsed = change_and_wait_for_version(alpha, "notes.txt", 2, lambda: detected.append(
        wait_for(lambda: session.execute(busy_cards), "the changes-detected indicator", timeout=10, interval=0.05)))
    check(detected == [1], "the current card showed the change before its version was made")
    index = index_of(alpha)
    check(QUIET_SECONDS <= elapsed < QUIET_SECONDS + 6 and index["current"] == "2",
          "a change became version 2 after %.2f s: %r" % (elapsed, index["versions"].keys()))
    shown = wait_for(lambda: session.execute(cards) == 2 and session.execute("return window.__e2e_marker"),
                     "the second version card")
    check(shown == 1 and wait_for(lambda: session.execute(busy_cards) == 0, "the indicator to go"),
          "the drive page shows version 2 without a reload, the indicator gone")

    if not drag_source:
        return
    # A folder dropped on the window is tracked from the drive page on; the
    # page goes back to the overview once it is opened.
    beta = os.path.join(home, "beta")
    os.makedirs(beta)
    write_file(os.path.join(beta, "plan.txt"), "plan")
    source = drag_onto_window(drag_source, [beta])
    try:
        card = wait_for(lambda: card_of(session, "beta"), "the card of the dropped folder", timeout=20)
    finally:
        source.terminate()
        source.wait()

    def labelled_and_kept():
        first = (index_of(beta) or {}).get("versions", {}).get("1", {})
        return first if first.get("label") == "First version" and first.get("keep") is True else None

    first = wait_for(labelled_and_kept, "the dropped folder's first version to be labelled and kept")
    check(index_of(beta)["current"] == "1" and set(first["files"]) == {"plan.txt"},
          "the dropped folder's first version is labelled and kept: %r" % (first,))
    # Labelling ends the addition; the page then goes to the overview.
    check(wait_for(lambda: session.execute("return location.hash") == "#/", "the overview after the drop"),
          "the drop ends on the overview")
    listed = wait_for(lambda: (read_json(state_path(home)) or {}).get("drives") == [alpha, beta] or None,
                      "the state file to list the dropped folder")
    check(listed, "the state file lists both folders in order")
    card = wait_for(lambda: (lambda c: c if c and "First version" in c else None)(card_of(session, "beta")),
                    "the dropped folder's card to show its label")
    check("1 version" in card and "1 file" in card, "overview card of the dropped folder: %s" % card)
    elapsed = change_and_wait_for_version(beta, "plan.txt", 2)
    check(QUIET_SECONDS <= elapsed, "the dropped folder is watched: version 2 after %.2f s" % elapsed)

    # The tracked folder itself moved away: its page turns into the warning.
    session.execute("location.hash = arguments[0];", "#/drive/" + hashlib.sha1(beta.encode()).hexdigest())
    wait_for(lambda: session.execute(cards) == 2, "the dropped folder's drive page")
    os.rename(beta, beta + "-moved")
    warning = wait_for(lambda: session.execute("return document.querySelector('#app .bg-error')?.textContent"),
                       "the warning panel", timeout=20)
    check("The folder has been moved" in warning and not os.path.exists(beta),
          "a folder moved away shows the warning and is not made again: %s" % " ".join(warning.split()))


if __name__ == "__main__":
    drag_source = sys.argv[3] if len(sys.argv) > 3 else None
    sys.exit(run_checks(sys.argv[1], functools.partial(checks, drag_source), prepare=prepare))
