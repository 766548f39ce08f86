export { setBridge, type Bridge } from "./bridge";
export { Channel } from "./channel";
export { invoke, callService, type Args } from "./core";
export { listen, subscribe_all, WINDOW_EVENTS, type DragPayload, type ShellEvent, type UnlistenFn } from "./event";
export * from "./services";
