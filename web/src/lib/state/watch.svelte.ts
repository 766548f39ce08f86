import { fs, invoke, path as shell_path, type WatchEvent } from "../shell";

/// A watcher's quiet time: its callback runs once no report has re-armed its timer for this long.
export const DEFAULT_WATCH_DELAY_MS = 2_000;
/// The longest a burst of reports postpones its watcher's callback, counted from the burst's first report.
export const MAX_BURST_MS = 30_000;
/// The debounce the shell's file-watching service applies before it delivers a report.
export const OS_WATCH_DEBOUNCE_MS = 200;

/// The name of a drive's meta folder; reports that concern only meta folders are ignored.
const META_FOLDER_NAME = ".bramblebox";

/// One report of the shell's file-watching service.
export type WatchReport = WatchEvent;

/// What a watcher runs once a burst of reports has ended; it gets the burst's last report.
export type WatchCallback = (report: WatchReport) => Promise<void> | void;

/// Whether path `a` lies strictly inside path `b`: compared as texts, each with the
/// separator appended, case-sensitive, without resolving links or "..".
export function is_strictly_inside(a: string, b: string): boolean {
  const sep = shell_path.sep();
  return a !== b && (a + sep).startsWith(b + sep);
}

/// Whether a report is a change the watchers must see: a creation, change or removal
/// with at least one path outside every meta folder. Reports of the kinds "any",
/// "other" and "access", and reports without paths, are not.
export function is_change_report(report: WatchReport): boolean {
  const type = report?.type;
  if (typeof type !== "object" || type === null || Array.isArray(type)) return false;
  const paths = Array.isArray(report.paths) ? report.paths : [];
  if (paths.length === 0) return false;
  const meta = shell_path.sep() + META_FOLDER_NAME;
  if (paths.every((p) => typeof p === "string" && p.includes(meta))) return false;
  return "create" in type || "modify" in type || "remove" in type;
}

function component_count(path: string): number {
  return path.split(shell_path.sep()).filter((part) => part !== "").length;
}

/// Watches one drive folder through the page's registry. `pending_events` holds the
/// reports whose check found new content since the last callback.
export class FolderWatcher {
  readonly path: string;
  callback: WatchCallback | null = null;
  delay = DEFAULT_WATCH_DELAY_MS;
  active = true;
  pending_events: WatchReport[] = $state.raw([]);
  private readonly registry: WatchRegistry;

  constructor(path: string, registry: WatchRegistry = watch_registry) {
    this.path = path;
    this.registry = registry;
  }

  /// Keeps the callback and joins the registry; fails when the shell refuses the
  /// folder's watch (the watcher then stays registered without one). An empty path does nothing.
  async start(callback: WatchCallback): Promise<void> {
    if (!this.path) return;
    this.active = true;
    this.callback = callback;
    await this.registry.add(this);
  }

  /// Keeps reports away from the watcher; an armed timer still fires.
  pause(): void {
    this.active = false;
  }

  resume(): void {
    this.active = true;
  }

  /// Leaves the registry for good; an armed timer is cancelled, so no callback follows.
  async stop(): Promise<void> {
    await this.registry.remove(this);
  }
}

/// One OS-level watch: its folder and the function that stops it (sent without waiting).
export interface OsWatch {
  path: string;
  unwatchFn: () => void;
}

/// The quiet-time state of one watcher. `first_event` is when the present burst began;
/// `report` the burst's latest report; `checks` the checks still running; `arrivals`
/// counts reports so a firing can tell whether more came while its callback ran.
export interface ScheduledCallback {
  timeout: ReturnType<typeof setTimeout> | null;
  first_event: number;
  report: WatchReport;
  checks: number;
  arrivals: number;
  firing: boolean;
}

/// All watchers of the page and the OS-level watches that serve them. Nested drive
/// folders share the watch of the outermost one. `add` and `remove` run one after
/// another, so two drives added at once cannot both start a watch for one tree.
///
/// Timing of one watcher's reports:
/// - every report cancels the armed timer, then runs its check; the timer is armed again
///   only when no check of that watcher is still running, so one burst gives one callback;
/// - the timer waits the watcher's `delay`, but never past `MAX_BURST_MS` after the burst's
///   first report: a steady stream of changes still records a version every `MAX_BURST_MS`;
/// - reports that come while the callback runs are kept (with their `pending_events`) and
///   start the next burst, whose timer is armed when the callback ends;
/// - `remove` cancels the watcher's timer, so a removed drive gets no callback, and stops
///   every OS-level watch that no longer serves any watcher.
export class WatchRegistry {
  watchers: FolderWatcher[] = [];
  os_watchers: OsWatch[] = [];
  scheduled_watcher_callbacks = new Map<FolderWatcher, ScheduledCallback>();
  private queue: Promise<unknown> = Promise.resolve();
  private starting = new Map<string, Promise<void>>();

  /// Registers a started watcher and makes sure an OS-level watch serves its folder.
  add(watcher: FolderWatcher): Promise<void> {
    return this.one_at_a_time(() => this.add_now(watcher));
  }

  /// Unregisters a watcher, cancels its timer and stops or hands over its OS-level watch;
  /// a hand-over that the shell refuses goes to the page console and does not fail the removal.
  remove(watcher: FolderWatcher): Promise<void> {
    return this.one_at_a_time(() => this.remove_now(watcher));
  }

  /// Starts a recursive OS-level watch on `path` unless one runs there already.
  async add_os_watcher(path: string): Promise<void> {
    if (this.os_watchers.some((w) => w.path === path)) return;
    const running = this.starting.get(path);
    if (running) return running;
    const start = this.start_os_watch(path);
    this.starting.set(path, start);
    try {
      await start;
    } finally {
      this.starting.delete(path);
    }
  }

  /// Stops the OS-level watch on exactly `path`, if there is one.
  async remove_os_watcher(path: string): Promise<void> {
    const at = this.os_watchers.findIndex((w) => w.path === path);
    if (at < 0) return;
    const [entry] = this.os_watchers.splice(at, 1);
    entry.unwatchFn();
  }

  /// Handles one report for one watcher: cancels its timer, checks the drive for new
  /// content (a failed check counts as unconfirmed) and arms the quiet-time timer.
  async handle_callback(report: WatchReport, watcher: FolderWatcher): Promise<void> {
    if (!this.watchers.includes(watcher)) return;
    let entry = this.scheduled_watcher_callbacks.get(watcher);
    if (!entry) {
      entry = { timeout: null, first_event: Date.now(), report, checks: 0, arrivals: 0, firing: false };
      this.scheduled_watcher_callbacks.set(watcher, entry);
    }
    cancel_timer(entry);
    entry.report = report;
    entry.arrivals += 1;
    entry.checks += 1;
    let confirmed = false;
    try {
      confirmed = (await invoke<boolean>("check_create_new_version", { path: watcher.path })) === true;
    } catch (error) {
      console.error(`Checking ${watcher.path} for changes failed:`, error);
    }
    entry.checks -= 1;
    if (this.scheduled_watcher_callbacks.get(watcher) !== entry) return;
    if (confirmed) watcher.pending_events = [...watcher.pending_events, report];
    this.schedule(watcher, entry);
  }

  private async add_now(watcher: FolderWatcher): Promise<void> {
    this.watchers.push(watcher);
    if (this.os_watchers.some((w) => is_strictly_inside(watcher.path, w.path))) return;
    const inner = this.os_watchers.filter((w) => is_strictly_inside(w.path, watcher.path));
    for (const w of inner) await this.remove_os_watcher(w.path);
    await this.add_os_watcher(watcher.path);
  }

  private async remove_now(watcher: FolderWatcher): Promise<void> {
    watcher.active = false;
    this.watchers = this.watchers.filter((w) => w !== watcher);
    const entry = this.scheduled_watcher_callbacks.get(watcher);
    if (entry) {
      cancel_timer(entry);
      this.scheduled_watcher_callbacks.delete(watcher);
    }
    const inside = this.watchers.filter((w) => is_strictly_inside(w.path, watcher.path));
    if (inside.length === 0) {
      await this.remove_os_watcher(watcher.path);
    } else {
      // The removed folder's own watch, if any, keeps serving everything below it.
      const shallowest = inside.reduce((best, w) => (component_count(w.path) < component_count(best.path) ? w : best));
      // A refused watch concerns the drive inside; the removal itself has succeeded.
      await this.add_os_watcher(shallowest.path).catch((error) =>
        console.error(`Watching ${shallowest.path} failed:`, error),
      );
    }
    // A watch kept by an earlier hand-over may now serve no watcher at all.
    const unused = this.os_watchers.filter(
      (os) => !this.watchers.some((w) => w.path === os.path || is_strictly_inside(w.path, os.path)),
    );
    for (const os of unused) await this.remove_os_watcher(os.path);
  }

  private async start_os_watch(path: string): Promise<void> {
    let stopped = false;
    const rid = await fs.watch(
      [path],
      (report) => {
        if (!stopped) void this.on_report(path, report);
      },
      { recursive: true, delayMs: OS_WATCH_DEBOUNCE_MS },
    );
    this.os_watchers.push({
      path,
      unwatchFn: () => {
        stopped = true;
        fs.unwatch(rid).catch(() => {});
      },
    });
  }

  /// Hands a report of the OS-level watch on `watched` to every active watcher at or below it.
  private async on_report(watched: string, report: WatchReport): Promise<void> {
    if (!is_change_report(report)) return;
    const targets = this.watchers.filter(
      (w) => w.active && (w.path === watched || is_strictly_inside(w.path, watched)),
    );
    await Promise.all(targets.map((w) => this.handle_callback(report, w)));
  }

  private schedule(watcher: FolderWatcher, entry: ScheduledCallback): void {
    if (entry.firing) return;
    cancel_timer(entry);
    const burst_left = entry.first_event + MAX_BURST_MS - Date.now();
    // The last check to end arms the timer, unless the burst has already run its full length.
    if (entry.checks > 0 && burst_left > 0) return;
    const wait = Math.max(0, Math.min(watcher.delay, burst_left));
    entry.timeout = setTimeout(() => void this.fire(watcher, entry), wait);
  }

  private async fire(watcher: FolderWatcher, entry: ScheduledCallback): Promise<void> {
    entry.timeout = null;
    entry.firing = true;
    entry.first_event = Date.now();
    const arrivals = entry.arrivals;
    const checks_were_running = entry.checks > 0;
    const consumed = watcher.pending_events.length;
    try {
      await watcher.callback?.(entry.report);
    } catch (error) {
      console.error(`The change handler of ${watcher.path} failed:`, error);
    }
    entry.firing = false;
    if (this.scheduled_watcher_callbacks.get(watcher) !== entry) return;
    watcher.pending_events = watcher.pending_events.slice(consumed);
    // Checks still running at the start may have found changes the callback missed.
    if (entry.arrivals === arrivals && entry.checks === 0 && !checks_were_running) {
      this.scheduled_watcher_callbacks.delete(watcher);
      return;
    }
    this.schedule(watcher, entry);
  }

  private one_at_a_time(step: () => Promise<void>): Promise<void> {
    const run = this.queue.then(step);
    this.queue = run.catch(() => {});
    return run;
  }
}

function cancel_timer(entry: ScheduledCallback): void {
  if (entry.timeout !== null) clearTimeout(entry.timeout);
  entry.timeout = null;
}

/// The page's one registry.
export const watch_registry = new WatchRegistry();
