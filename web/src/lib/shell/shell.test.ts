import { afterEach, describe, expect, it, vi } from "vitest";
import { endFakeShell, useFakeShell as useShell } from "./fake_bridge";
import { Channel, fs, installPageDialogs, invoke, listen, setBridge, updater, window as shellWindow } from "./index";
import { deliverFromShell } from "./channel";

afterEach(() => {
  expect(endFakeShell()).toEqual([]);
});

describe("invoke", () => {
  it("sends the command with its named arguments and resolves with the parsed answer", async () => {
    const drive = { index: { id: "abc", current: "0" }, path: "/home/me/p" };
    useShell([{ cmd: "get_drive", args: { path: "/home/me/p" }, answer: drive }]);
    await expect(invoke("get_drive", { path: "/home/me/p" })).resolves.toEqual(drive);
  });

  it("rejects with the shell's error text, not an Error object", async () => {
    useShell([{ cmd: "get_drve", args: {}, refuse: "Command get_drve not found" }]);
    await expect(invoke("get_drve")).rejects.toBe("Command get_drve not found");
  });

  it("answers null, false and texts as themselves", async () => {
    useShell([
      { cmd: "remove_previews", answer: null },
      { cmd: "check_create_new_version", answer: false },
      { cmd: "send_feedback", answer: "Feedback sent" },
    ]);
    await expect(invoke("remove_previews")).resolves.toBeNull();
    await expect(invoke("check_create_new_version", { path: "/p" })).resolves.toBe(false);
    await expect(invoke("send_feedback", { message: "hi" })).resolves.toBe("Feedback sent");
  });

  it("keeps a plain refusal text from the web view", async () => {
    setBridge({ postMessage: () => Promise.reject(new Error("not valid json")) });
    await expect(invoke("x")).rejects.toBe("not valid json");
  });

  it("rejects when the web view offers no channel", async () => {
    await expect(invoke("get_drive", {})).rejects.toBe("The shell's call channel is not available");
  });
});

describe("service calls", () => {
  it("address the target plugin:SERVICE|OPERATION", async () => {
    useShell([
      { cmd: "plugin:fs|exists", args: { path: "/home/me/.config" }, answer: true },
      { cmd: "plugin:window|set_always_on_top", args: { label: "main", value: false }, answer: null },
    ]);
    await expect(fs.exists("/home/me/.config")).resolves.toBe(true);
    await expect(shellWindow.setAlwaysOnTop(false)).resolves.toBeNull();
  });

  it("pass a channel as its id and deliver the shell's messages to it in order", async () => {
    const shell = useShell([{ cmd: "plugin:fs|watch", answer: 7 }]);
    const seen: unknown[] = [];
    await expect(fs.watch(["/home/me/p"], (e) => seen.push(e), { recursive: true, delayMs: 200 })).resolves.toBe(7);
    const args = shell.posted[0].args as { onEvent: { __channel__: number }; paths: string[] };
    expect(args.paths).toEqual(["/home/me/p"]);
    const id = args.onEvent.__channel__;
    expect(typeof id).toBe("number");
    deliverFromShell(id, JSON.stringify({ type: { create: {} }, paths: ["/home/me/p/a"] }));
    deliverFromShell(id, JSON.stringify({ type: { remove: {} }, paths: ["/home/me/p/a"] }));
    expect(seen).toEqual([
      { type: { create: {} }, paths: ["/home/me/p/a"] },
      { type: { remove: {} }, paths: ["/home/me/p/a"] },
    ]);
  });

  it("streams download progress through a channel", async () => {
    const shell = useShell([{ cmd: "plugin:updater|download_and_install", answer: null }]);
    const events: unknown[] = [];
    await updater.downloadAndInstall((e) => events.push(e));
    const id = (shell.posted[0].args as { onEvent: { __channel__: number } }).onEvent.__channel__;
    deliverFromShell(id, '{"event":"Progress","data":{"chunkLength":10}}');
    expect(events).toEqual([{ event: "Progress", data: { chunkLength: 10 } }]);
  });
});

describe("channels", () => {
  it("drop messages after close, for unknown ids, and that are no JSON", () => {
    const got = vi.fn();
    const channel = new Channel(got);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    deliverFromShell(channel.id, "{broken");
    deliverFromShell(channel.id + 1000, "1");
    channel.close();
    deliverFromShell(channel.id, "1");
    expect(got).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it("have distinct ids", () => {
    const a = new Channel();
    const b = new Channel();
    expect(a.id).not.toBe(b.id);
    expect(JSON.parse(JSON.stringify({ c: a }))).toEqual({ c: { __channel__: a.id } });
    a.close();
    b.close();
  });
});

describe("window events", () => {
  it("subscribe with a channel, deliver events, and remove the subscription once", async () => {
    const shell = useShell([
      { cmd: "plugin:event|listen", answer: 3 },
      { cmd: "plugin:event|unlisten", args: { event: "window-close-requested", eventId: 3 }, answer: null },
    ]);
    const got: unknown[] = [];
    const unlisten = await listen<null>("window-close-requested", (e) => got.push(e));
    const args = shell.posted[0].args as { event: string; target: unknown; handler: { __channel__: number } };
    expect(args.event).toBe("window-close-requested");
    expect(args.target).toEqual({ kind: "Window", label: "main" });
    const event = { event: "window-close-requested", id: 3, payload: null };
    deliverFromShell(args.handler.__channel__, JSON.stringify(event));
    await unlisten();
    await unlisten();
    deliverFromShell(args.handler.__channel__, JSON.stringify(event));
    expect(got).toEqual([event]);
  });

  it("close the channel when the subscription is refused", async () => {
    const shell = useShell([{ cmd: "plugin:event|listen", refuse: "not allowed" }]);
    const got = vi.fn();
    await expect(listen("theme-changed", got)).rejects.toBe("not allowed");
    const id = (shell.posted[0].args as { handler: { __channel__: number } }).handler.__channel__;
    deliverFromShell(id, "{}");
    expect(got).not.toHaveBeenCalled();
  });
});

describe("page dialogs", () => {
  it("turn alert into a message dialog that is not waited for and confirm into an asynchronous answer", async () => {
    useShell([
      { cmd: "plugin:dialog|message", args: { message: "Saved" }, answer: null },
      { cmd: "plugin:dialog|confirm", args: { message: "Remove?" }, answer: true },
    ]);
    const page = { alert: (_?: unknown) => {}, confirm: (_?: unknown): unknown => false };
    installPageDialogs(page);
    expect(page.alert("Saved")).toBeUndefined();
    await expect(page.confirm("Remove?")).resolves.toBe(true);
  });
});
