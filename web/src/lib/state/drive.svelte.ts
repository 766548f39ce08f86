import { dialog, invoke, path as shell_path, shell } from "../shell";
import { FolderWatcher, watch_registry, type WatchRegistry, type WatchReport } from "./watch.svelte";
import { leading_whole_number } from "./whole_number";

/// The warning code the page puts into its copy of a drive's index when the drive folder itself moved away.
export const WARNING_FOLDER_MOVED = "folder_moved";

/// How long a drive stays busy after a switch has answered, so the folder watch's
/// reports of the switch's own changes (debounced by 200 ms) pass while it is paused.
export const SWITCH_RESUME_DELAY_MS = 300;

/// One version as the drive commands answer it.
export interface VersionRecord {
  id: string | number;
  files: Record<string, string>;
  hash: string;
  keep: boolean;
  label?: string | null;
  author: string;
  timestamp: string;
  read_keys?: string[];
}

/// One drive's index as the drive commands answer it.
export interface IndexRecord {
  id: string;
  name: string;
  description: string;
  keys: string[];
  current: string;
  versions: Record<string, VersionRecord>;
  warnings: string[];
  keep_hours?: number | null;
}

/// The answer of `get_drive` and of the commands that change a drive.
export interface DriveRecord {
  index: IndexRecord;
  path: string;
  meta_path: string;
  archive_path: string;
  index_path: string;
}

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

/// Reads an RFC 3339 time such as "2024-05-01T09:30:00.123456789+00:00" (any number of
/// fraction digits; sub-millisecond digits are cut off). Text of another form gives an invalid date.
export function parse_timestamp(text: string): Date {
  const m = RFC3339.exec(text);
  if (!m) return new Date(NaN);
  const [, y, mo, d, h, mi, s, fraction = "", , sign, oh, om] = m;
  const date = new Date(0);
  date.setUTCFullYear(Number(y), Number(mo) - 1, Number(d));
  date.setUTCHours(Number(h), Number(mi), Number(s), Number((fraction + "000").slice(0, 3)));
  const offset = sign ? (sign === "-" ? -1 : 1) * (Number(oh) * 60 + Number(om)) * 60_000 : 0;
  return new Date(date.getTime() - offset);
}

/// The page's copy of one version of a drive.
export class VersionState {
  id: string = $state("");
  files: Record<string, string> = $state.raw({});
  hash: string = $state("");
  label: string | null = $state(null);
  keep: boolean = $state(false);
  author: string = $state("");
  timestamp: Date = $state.raw(new Date(NaN));
  read_keys: string[] = $state.raw([]);

  constructor(record: VersionRecord) {
    this.id = String(record.id);
    this.files = record.files ?? {};
    this.hash = record.hash;
    this.label = record.label ?? null;
    this.keep = record.keep === true;
    this.author = record.author;
    this.timestamp = parse_timestamp(record.timestamp);
    this.read_keys = record.read_keys ?? [];
  }

  /// Files and folders the version holds.
  get numberOfFiles(): number {
    return Object.keys(this.files).length;
  }

  /// The label when there is one, else "Version " and the id.
  get showLabel(): string {
    return this.label ? this.label : `Version ${this.id}`;
  }
}

function newest_first(versions: VersionState[]): VersionState[] {
  // An unreadable time sorts as the oldest. Versions of one millisecond keep the index
  // file's order (ids in byte order), which parsing into an object does not preserve.
  const time = (v: VersionState) => (Number.isNaN(v.timestamp.getTime()) ? -Infinity : v.timestamp.getTime());
  return [...versions].sort((a, b) => {
    const d = time(b) - time(a);
    if (d !== 0 && !Number.isNaN(d)) return d;
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  });
}

/// The page's copy of one drive's index; versions ordered newest first.
export class IndexState {
  id: string = $state("");
  name: string = $state("");
  description: string = $state("");
  keys: string[] = $state([]);
  current: string = $state("");
  warnings: string[] = $state([]);
  versions: Map<string, VersionState> = $state.raw(new Map());

  /// Without a record: the empty index.
  constructor(record?: IndexRecord) {
    if (!record) return;
    this.id = record.id;
    this.name = record.name;
    this.description = record.description;
    this.keys = record.keys ?? [];
    this.current = String(record.current);
    this.warnings = record.warnings ?? [];
    const versions = Object.values(record.versions ?? {}).map((v) => new VersionState(v));
    this.versions = new Map(newest_first(versions).map((v) => [v.id, v]));
  }

  get numberOfVersions(): number {
    return this.versions.size;
  }

  /// The version the folder holds, or undefined when the index has none under `current`.
  get currentVersion(): VersionState | undefined {
    return this.versions.get(this.current);
  }
}

/// The text after the last separator, with a final ".zip" taken away.
function label_from_file_name(file: string): string {
  const name = file.slice(file.lastIndexOf(shell_path.sep()) + 1);
  return name.endsWith(".zip") ? name.slice(0, -".zip".length) : name;
}

/// One tracked folder: the page's copy of its index, its folder watcher and the busy
/// flags, with every drive command the page sends for it. Creating, switching to,
/// keeping and removing versions are guarded: while the drive is busy such a request is
/// dropped without a sign. Failures of the guarded commands go to the page console.
export class DriveState {
  readonly path: string;
  index: IndexState = $state(new IndexState());
  watcher: FolderWatcher | null = $state(null);
  loading_version: false | string = $state(false);
  loading_drive: boolean = $state(true);
  lock: boolean = $state(false);
  private readonly registry: WatchRegistry;

  constructor(path: string, registry: WatchRegistry = watch_registry) {
    this.path = path;
    this.registry = registry;
  }

  get busy(): boolean {
    return this.loading_version !== false || this.lock;
  }

  /// Opens the drive, starts its folder watch and records its present state; answers
  /// false (with `watcher` left none) when the drive cannot be opened.
  async init(author: string): Promise<boolean> {
    this.loading_drive = true;
    try {
      try {
        this.replace_index(await invoke<DriveRecord>("get_drive", { path: this.path }));
      } catch (error) {
        console.error(`Opening the drive ${this.path} failed:`, error);
        return false;
      }
      await this.watch_drive(author);
      await this.create_new_version(author);
      return true;
    } finally {
      this.loading_drive = false;
    }
  }

  /// Records a version of the folder; the held index changes only when `current` did.
  async create_new_version(author: string): Promise<void> {
    if (!this.begin()) return;
    try {
      const drive = await invoke<DriveRecord>("create_new_version", { path: this.path, author });
      if (String(drive.index.current) !== this.index.current) this.replace_index(drive);
    } catch (error) {
      console.error(`Recording a version of ${this.path} failed:`, error);
    } finally {
      this.lock = false;
    }
  }

  /// Switches the folder to a version. The watch is paused and the drive stays busy
  /// until `SWITCH_RESUME_DELAY_MS` after the answer, also after a failure.
  async switch_version(id: string, author: string): Promise<void> {
    if (!this.begin(id)) return;
    this.watcher?.pause();
    try {
      this.replace_index(await invoke<DriveRecord>("switch_version", { path: this.path, version: id, author }));
    } catch (error) {
      console.error(`Switching ${this.path} to version ${id} failed:`, error);
    }
    setTimeout(() => {
      this.loading_version = false;
      this.lock = false;
      this.watcher?.resume();
    }, SWITCH_RESUME_DELAY_MS);
  }

  async keep_version(id: string): Promise<void> {
    if (!this.begin(id)) return;
    await this.send_version_change("keep_version", id);
  }

  /// Fails with "Cannot remove current version" for the current version (unless the
  /// drive is busy, which drops the request first).
  async remove_version(id: string): Promise<void> {
    if (this.busy) return;
    if (id === this.index.current) throw new Error("Cannot remove current version");
    this.begin(id);
    await this.send_version_change("remove_version", id);
  }

  /// Names a version and keeps it; a failure of the naming reaches the caller.
  async set_version_label(id: string, label: string): Promise<void> {
    await invoke<DriveRecord>("set_version_label", { path: this.path, version: id, label });
    await this.keep_version(id);
  }

  /// Sends the retention setting, read as a whole number of hours.
  async set_keep_hours(hours: string | number): Promise<void> {
    const whole = leading_whole_number(hours);
    if (whole === null) {
      console.error(`Not a number of hours for ${this.path}:`, hours);
      return;
    }
    try {
      this.replace_index(await invoke<DriveRecord>("set_keep_hours", { path: this.path, hours: whole }));
    } catch (error) {
      console.error(`Setting the retention of ${this.path} failed:`, error);
    }
  }

  /// Copies a version into a preview folder and answers its path; failures reach the caller.
  async create_preview(id: string): Promise<string> {
    return await invoke<string>("create_preview", { path: this.path, version: id });
  }

  /// Exports a version as a zip file at a place the user picks, beside the drive folder
  /// by default. An unkept version is first named after the chosen file and kept. The
  /// folder of the written file is opened; a failed export is shown in a message dialog.
  async zip_version(id: string): Promise<void> {
    const version = this.index.versions.get(id);
    if (!version) throw new Error("Version not found");
    const sep = shell_path.sep();
    const name = `${this.index.name} - ${version.showLabel}`;
    const target = await dialog.save({
      title: "Save version as zip to share",
      defaultPath: `${this.path}${sep}..${sep}${name}.zip`,
      filters: [{ name: "Zip files", extensions: ["zip"] }],
    });
    if (!target) return;
    if (!version.keep) await this.set_version_label(id, label_from_file_name(target));
    try {
      const written = await invoke<string>("zip_version", { drivePath: this.path, versionId: id, targetPath: target });
      await shell.open(written.split(sep).slice(0, -1).join(sep));
    } catch {
      await dialog.message("An error occurred while exporting the version", { title: "Export error", kind: "error" });
    }
  }

  /// Stops the folder watch and deletes the drive's meta folder; the folder's files stay.
  async remove_drive(): Promise<void> {
    this.lock = true;
    try {
      if (this.watcher) await this.watcher.stop();
      await invoke("remove_drive", { path: this.path });
    } catch (error) {
      console.error(`Removing the drive ${this.path} failed:`, error);
    } finally {
      this.lock = false;
    }
  }

  /// Marks the page's copy of the index; nothing is sent, and the next index from the
  /// drive layer clears it.
  set_warning(code: string): void {
    this.index.warnings = [code];
  }

  /// Starts watching the folder; a refused watch goes to the page console.
  async watch_drive(author: string): Promise<void> {
    const watcher = new FolderWatcher(this.path, this.registry);
    this.watcher = watcher;
    try {
      await watcher.start((report) => this.on_folder_change(report, author));
    } catch (error) {
      console.error(`Watching ${this.path} failed:`, error);
    }
  }

  /// The drive callback: the folder itself moved away marks the drive, any other change records a version.
  private async on_folder_change(report: WatchReport, author: string): Promise<void> {
    const modify = (report.type as { modify?: { kind?: string; mode?: string } } | null)?.modify;
    if (modify?.kind === "rename" && modify.mode === "from" && report.paths[0] === this.path) {
      this.set_warning(WARNING_FOLDER_MOVED);
      return;
    }
    await this.create_new_version(author);
  }

  /// The busy test and the setting of the flags in one step; false when the drive is busy.
  private begin(version?: string): boolean {
    if (this.busy) return false;
    this.lock = true;
    if (version !== undefined) this.loading_version = version;
    return true;
  }

  /// Sends a keep or remove of one version on a drive already marked busy, then clears the flags.
  private async send_version_change(command: "keep_version" | "remove_version", id: string): Promise<void> {
    try {
      this.replace_index(await invoke<DriveRecord>(command, { path: this.path, version: id }));
    } catch (error) {
      console.error(`${command} of version ${id} of ${this.path} failed:`, error);
    } finally {
      this.loading_version = false;
      this.lock = false;
    }
  }

  private replace_index(drive: DriveRecord): void {
    this.index = new IndexState(drive.index);
  }
}
