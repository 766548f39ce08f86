// Scroll positions per history entry: each entry gets a key in its history state
// when it is first shown, and the position of the page's scrolling element is
// recorded under that key as the user scrolls. Coming back to an entry restores
// its position; a new entry starts at the top.

interface Position {
  top: number;
  left: number;
}

const STATE_KEY = "bb_entry";
const positions = new Map<string, Position>();
let next_key = 1;
const page_key = Date.now().toString(36);
let users = 0;
let scroller: Element | null = null;

function entry_key(): string | null {
  const state = history.state as Record<string, unknown> | null;
  const key = state && typeof state === "object" ? state[STATE_KEY] : undefined;
  return typeof key === "string" ? key : null;
}

function record(): void {
  const key = entry_key();
  if (key && scroller) positions.set(key, { top: scroller.scrollTop, left: scroller.scrollLeft });
}

/**
 * Starts recording the scroll position of `element` (the page's scrolling
 * element) per history entry; answers the function that stops it. Several
 * users share one recording.
 */
export function start_scroll_memory(element: Element): () => void {
  if (users++ === 0) {
    scroller = element;
    element.addEventListener("scroll", record, { passive: true });
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    if (--users === 0) {
      scroller?.removeEventListener("scroll", record);
      scroller = null;
    }
  };
}

/**
 * Called once the view for the current address has been drawn: restores the
 * position recorded for this history entry, or, for an entry never seen
 * before, gives it a key and scrolls to the top.
 */
export function restore_scroll(element: Element): void {
  const key = entry_key();
  const saved = key ? positions.get(key) : undefined;
  if (!key) {
    const state = history.state && typeof history.state === "object" ? history.state : {};
    history.replaceState({ ...state, [STATE_KEY]: `${page_key}-${next_key++}` }, "");
  }
  element.scrollTop = saved?.top ?? 0;
  element.scrollLeft = saved?.left ?? 0;
}
