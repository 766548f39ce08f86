// Channels carry messages that the shell streams to the page (folder-watch
// reports, download progress, window events). A channel travels in a call's
// arguments as {"__channel__": id}; the shell then delivers each message by
// calling the page's own receiver with the id and the message as JSON text.

type Receiver = (id: number, message: string) => void;

const RECEIVER_NAME = "__bramblebox_deliver";
const channels = new Map<number, Channel<unknown>>();
let nextId = 1;

/** A stream of messages from the shell, delivered in order to `onmessage`. */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    installReceiver();
    this.id = nextId++;
    this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Stops delivery; later messages for this channel are dropped. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}

function deliver(id: number, message: string): void {
  const channel = channels.get(id);
  if (!channel) return;
  let value: unknown;
  try {
    value = JSON.parse(message);
  } catch (error) {
    console.error("Dropped a message the shell sent that is no JSON", error);
    return;
  }
  channel.onmessage(value);
}

function installReceiver(): void {
  const scope = globalThis as unknown as Record<string, Receiver | undefined>;
  if (scope[RECEIVER_NAME] !== deliver) scope[RECEIVER_NAME] = deliver;
}

/** How the shell delivers a message (used by tests to play the shell's part). */
export function deliverFromShell(id: number, message: string): void {
  const scope = globalThis as unknown as Record<string, Receiver | undefined>;
  scope[RECEIVER_NAME]?.(id, message);
}
