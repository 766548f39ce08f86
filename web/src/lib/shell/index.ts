export { setBridge, type Bridge } from "./bridge";
export { Channel } from "./channel";
export { invoke, callService, type Args } from "./core";
export { listen, type ShellEvent, type UnlistenFn } from "./event";
export * from "./services";
