/** The address held in a page fragment: the text after "#", "/" when there is none. */
export function address_of(hash: string): string {
  const address = hash.startsWith("#") ? hash.slice(1) : hash;
  return address === "" ? "/" : address;
}

/**
 * The page's current hash address, reactive. It follows every change of the
 * fragment, whether by a link, by `navigate` or by going back and forward.
 */
class HashLocation {
  address = $state(address_of(globalThis.location?.hash ?? ""));

  constructor() {
    globalThis.addEventListener?.("hashchange", () => this.sync());
  }

  /** Reads the fragment again (the hashchange handler; tests that set the hash directly). */
  sync(): void {
    this.address = address_of(globalThis.location.hash);
  }
}

export const hash_location = new HashLocation();

/** Goes to `address` (such as "/" or "/drive/ID") as a new history entry. */
export function navigate(address: string): void {
  globalThis.location.hash = "#" + address;
}
