import { Channel } from "./channel";
import { callService } from "./core";

// Typed calls of the service operations the interface uses. Paths are absolute.

export const app = {
  version: () => callService<string>("app", "version"),
  name: () => callService<string>("app", "name"),
};

export const window = {
  hide: (label = "main") => callService<null>("window", "hide", { label }),
  setAlwaysOnTop: (value: boolean, label = "main") =>
    callService<null>("window", "set_always_on_top", { label, value }),
  theme: (label = "main") => callService<"light" | "dark" | null>("window", "theme", { label }),
};

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Last modification, milliseconds since the epoch. */
  mtime: number | null;
}

export interface WatchEvent {
  type: unknown;
  paths: string[];
  attrs?: unknown;
}

export const fs = {
  exists: (path: string) => callService<boolean>("fs", "exists", { path }),
  readTextFile: (path: string) => callService<string>("fs", "read_text_file", { path }),
  writeTextFile: (path: string, data: string) => callService<null>("fs", "write_text_file", { path, data }),
  lstat: (path: string) => callService<FileInfo>("fs", "lstat", { path }),
  /** Watches the paths; resolves with the watch id that `unwatch` takes. */
  watch: (paths: string[], onEvent: (event: WatchEvent) => void, options: { recursive: boolean; delayMs: number }) =>
    callService<number>("fs", "watch", { paths, options, onEvent: new Channel<WatchEvent>(onEvent) }),
  unwatch: (rid: number) => callService<null>("fs", "unwatch", { rid }),
};

export const path = {
  appConfigDir: () => callService<string>("path", "resolve_directory", { directory: "AppConfig" }),
  /** The platform's path separator (the shell runs only where it is "/"). */
  sep: () => "/",
};

export const os = { hostname: () => callService<string | null>("os", "hostname") };

export const process = {
  exit: (code = 0) => callService<null>("process", "exit", { code }),
  restart: () => callService<null>("process", "restart"),
};

export const shell = { open: (path: string) => callService<null>("shell", "open", { path }) };

export const theme = {
  setTheme: (theme: "auto" | "light" | "dark") => callService<null>("theme", "set_theme", { theme }),
};

export const autostart = {
  enable: () => callService<null>("autostart", "enable"),
  disable: () => callService<null>("autostart", "disable"),
  isEnabled: () => callService<boolean>("autostart", "is_enabled"),
};

export interface DownloadEvent {
  event: "Started" | "Progress" | "Finished";
  data?: { contentLength?: number; chunkLength?: number };
}

/** An update the updater's check found; `date` reads like "2025-01-17 09:30:00.0 +00:00:00". */
export interface UpdateRecord {
  version: string;
  current_version: string;
  date: string | null;
  body: string;
}

export const updater = {
  /** Null when no newer version is offered. */
  check: () => callService<UpdateRecord | null>("updater", "check"),
  downloadAndInstall: (onEvent: (event: DownloadEvent) => void) =>
    callService<null>("updater", "download_and_install", { onEvent: new Channel<DownloadEvent>(onEvent) }),
};

export const dialog = {
  message: (message: string, options: Record<string, unknown> = {}) =>
    callService<unknown>("dialog", "message", { message, ...options }),
  confirm: (message: string, options: Record<string, unknown> = {}) =>
    callService<boolean>("dialog", "confirm", { message, ...options }),
  open: (options: Record<string, unknown> = {}) => callService<string | string[] | null>("dialog", "open", { options }),
  save: (options: Record<string, unknown> = {}) => callService<string | null>("dialog", "save", { options }),
};

/**
 * Replaces the page's alert and confirm with the native dialogs, showing only
 * the message text: alert returns at once without waiting for the dialog, and
 * confirm answers asynchronously (a promise of whether the user agreed).
 */
export function installPageDialogs(scope: {
  alert: (message?: unknown) => void;
  confirm: (message?: unknown) => unknown;
} = globalThis as never): void {
  scope.alert = (message?: unknown) => {
    dialog.message(String(message ?? "")).catch((error) => console.error(error));
  };
  scope.confirm = (message?: unknown) => dialog.confirm(String(message ?? ""));
}
