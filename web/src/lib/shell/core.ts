import { send } from "./bridge";

/** Named arguments of a call: a JSON object (channels included as their ids). */
export type Args = Record<string, unknown>;

/**
 * Calls an application command or a shell service target ("plugin:SERVICE|OPERATION")
 * by name; resolves with the answer's JSON value and rejects with the shell's
 * refusal (for commands: the error text).
 */
export function invoke<T = unknown>(command: string, args: Args = {}): Promise<T> {
  return send(command, args) as Promise<T>;
}

/** Calls one operation of a shell service. */
export function callService<T = unknown>(service: string, operation: string, args: Args = {}): Promise<T> {
  return invoke<T>(`plugin:${service}|${operation}`, args);
}
