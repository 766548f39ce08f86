"""A tracked folder's page in the real window: its badges and version cards,
a new version after the folder changes, naming a version from its card (which
keeps it) and switching the folder back to it."""
import hashlib
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import run_checks, wait_for, wait_for_page  # noqa: E402

# The text of every card, in page order: [title, whole text].
CARDS = ("return [...document.querySelectorAll('#app .version')].map(c => ["
         "c.querySelector('[aria-label=\"Edit version name\"]').textContent.trim(),"
         "c.textContent.replace(/\\s+/g, ' ').trim()])")


def card_script(title, body):
    """A script that runs `body` with `card` bound to the card titled `title`."""
    return ("const card = [...document.querySelectorAll('#app .version')].find(c =>"
            " c.querySelector('[aria-label=\"Edit version name\"]').textContent.trim() === %s);"
            "if (!card) return false; %s; return true;" % (json.dumps(title), body))


def read_index(folder):
    try:
        with open(os.path.join(folder, ".bramblebox", "index.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):  # not there yet, or being written
        return None


def checks(session, check):
    wait_for_page(session)
    folder = tempfile.mkdtemp(prefix="drive-", dir=session.home)
    notes = os.path.join(folder, "notes.txt")
    with open(notes, "w") as f:
        f.write("first")
    # The store opens the drives of its state file at start-up: write one and start the page again.
    state = os.path.join(session.home, ".config", "io.bramblebox.app", "state-3.json")
    wait_for(lambda: os.path.exists(state), "the state file of the first start-up")
    with open(state, "w", encoding="utf-8") as f:
        f.write(json.dumps({"settings": {"author": "tester"}, "drives": [folder]}, separators=(",", ":")))
    session.execute("location.hash = ''; location.reload()")
    wait_for_page(session)
    wait_for(lambda: (read_index(folder) or {}).get("current") == "1", "the first version")

    session.execute("location.hash = '#/drive/%s'" % hashlib.sha1(folder.encode()).hexdigest())
    cards = wait_for(lambda: session.execute(CARDS), "the version cards")
    page = session.execute(
        "return [document.querySelector('#app h1').textContent.trim(),"
        " [...document.querySelectorAll('#app .badge')].map(b => b.textContent.trim()),"
        " [...document.querySelectorAll('#app section h3')].map(h => h.textContent.trim())]")
    check(page == [os.path.basename(folder), ["Version 1", "1 version", "1 file"], ["Today"]],
          "the page shows the folder's name, badges and day: %r" % (page,))
    check(len(cards) == 1 and cards[0][0] == "Auto-version 1" and "1 file - just now" in cards[0][1]
          and "Current version" in cards[0][1], "one card for the current version: %r" % (cards,))

    with open(notes, "w") as f:
        f.write("second")
    cards = wait_for(lambda: (lambda c: c if len(c) == 2 else None)(session.execute(CARDS)),
                     "a card for the changed folder")
    check([c[0] for c in cards] == ["Auto-version 2", "Auto-version 1"] and "Current version" in cards[0][1]
          and "Switch" in cards[1][1], "the new version stands first and is current: %r" % (cards,))

    opened = session.execute(card_script(
        "Auto-version 1", "card.querySelector('[aria-label=\"Edit version name\"]').click()"))
    field = wait_for(lambda: session.execute(
        "const f = document.getElementById('version-label-input-1'); return f && document.activeElement === f"),
        "the label editor to take the focus")
    check(opened and field, "the title opens the label editor with the focus in its field")
    session.execute(
        "const f = document.getElementById('version-label-input-1'); f.value = 'Before the edit';"
        "f.dispatchEvent(new Event('input', {bubbles: true}));"
        "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));")
    named = wait_for(lambda: (lambda v: v if v and v.get("keep") else None)(
        ((read_index(folder) or {}).get("versions") or {}).get("1")), "version 1 to be named and kept")
    check(named["label"] == "Before the edit", "the name is stored and the version kept: %r" % (named,))
    cards = wait_for(lambda: (lambda c: c if c[1][0] == "Before the edit" else None)(session.execute(CARDS)),
                     "the card to show the name")
    check(session.execute("return !document.getElementById('version-label-input-1')"), "the editor closed")

    clicked = session.execute(card_script(
        "Before the edit", "card.querySelector('[aria-label=\"Switch to this version\"]').click()"))
    wait_for(lambda: (read_index(folder) or {}).get("current") == "1", "the switch to version 1")
    with open(notes) as f:
        content = f.read()
    check(clicked and content == "first", "switching brought the first content back: %r" % (content,))
    cards = wait_for(lambda: (lambda c: c if "Current version" in c[1][1] else None)(session.execute(CARDS)),
                     "the card of version 1 to be the current one")
    check(cards[1][0] == "Before the edit", "the named version is now the current card: %r" % (cards,))
    session.screenshot(os.path.join(ARTIFACTS, "drive-page.png"))


if __name__ == "__main__":
    ARTIFACTS = sys.argv[2]
    sys.exit(run_checks(sys.argv[1], checks))
