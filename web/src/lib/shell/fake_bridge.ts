import { setBridge, type Bridge } from "./bridge";

/** One call the test expects, in order, and how the fake shell answers it. */
export interface Expected {
  cmd: string;
  args?: unknown;
  answer?: unknown;
  refuse?: string;
  /** When given, the answer waits until this settles (a call that is still running). */
  gate?: Promise<unknown>;
}

/**
 * A stand-in for the web view's channel: it takes the expected calls in order,
 * answers as the real shell does (JSON texts; refusals as errors whose message is
 * a JSON text) and records a failure for any call it did not expect.
 */
export class FakeBridge implements Bridge {
  readonly failures: string[] = [];
  readonly posted: { cmd: string; args: unknown }[] = [];
  private queue: Expected[];

  constructor(expected: Expected[]) {
    this.queue = [...expected];
  }

  async postMessage(message: string): Promise<unknown> {
    const call = JSON.parse(message) as { cmd: string; args: unknown };
    this.posted.push(call);
    const next = this.queue.shift();
    if (!next || next.cmd !== call.cmd || (next.args !== undefined && !sameJson(next.args, call.args))) {
      this.failures.push(`unexpected call ${message}; expected ${next ? JSON.stringify(next) : "none"}`);
      throw new Error(JSON.stringify("unexpected call"));
    }
    if (next.gate) await next.gate;
    if (next.refuse !== undefined) throw new Error(JSON.stringify(next.refuse));
    return JSON.stringify(next.answer ?? null);
  }

  /** Expects further calls after those already expected. */
  expectMore(...calls: Expected[]): void {
    this.queue.push(...calls);
  }

  /** Calls the test expected that never came. */
  get pending(): Expected[] {
    return this.queue;
  }
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

let current: FakeBridge | null = null;

/** Makes a FakeBridge expecting these calls the page's transport for one test. */
export function useFakeShell(expected: Expected[]): FakeBridge {
  current = new FakeBridge(expected);
  setBridge(current);
  return current;
}

/**
 * Ends the test's fake shell and goes back to no installed transport; answers what
 * went wrong: unexpected calls, then expected calls that never came (empty when all is well).
 */
export function endFakeShell(): string[] {
  const problems = current
    ? [...current.failures, ...current.pending.map((call) => `expected call never came: ${JSON.stringify(call)}`)]
    : [];
  current = null;
  setBridge(null);
  return problems;
}
