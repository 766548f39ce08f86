// Test support: stand-ins for a drive and its versions with the fields the views
// read, reactive like the real ones, and methods that record their calls.

export interface VersionDouble {
  id: string;
  files: Record<string, string>;
  label: string | null;
  keep: boolean;
  timestamp: Date;
  numberOfFiles: number;
  showLabel: string;
}

export function version_double(
  id: string,
  { label = null, keep = false, files = 1, timestamp = new Date() }: Partial<Omit<VersionDouble, "files">> & {
    files?: number;
  } = {},
): VersionDouble {
  const map: Record<string, string> = {};
  for (let n = 0; n < files; ++n) map[`file-${n}`] = "0".repeat(40);
  return { id, files: map, label, keep, timestamp, numberOfFiles: files, showLabel: label ? label : `Version ${id}` };
}

export interface IndexDouble {
  id: string;
  name: string;
  current: string;
  warnings: string[];
  versions: Map<string, VersionDouble>;
  numberOfVersions: number;
  currentVersion: VersionDouble | undefined;
}

export function index_double(id: string, name: string, current: string, versions: VersionDouble[]): IndexDouble {
  const map = new Map(versions.map((version) => [version.id, version]));
  return { id, name, current, warnings: [], versions: map, numberOfVersions: map.size, currentVersion: map.get(current) };
}

type Call = [string, ...unknown[]];

export class DriveDouble {
  path: string;
  index = $state() as IndexDouble;
  watcher = $state<{ pending_events: unknown[] } | null>(null);
  loading_version = $state<string | false>(false);
  loading_drive = $state(false);
  readonly calls: Call[] = [];
  /** How each method answers; by default at once with nothing. */
  answers: Record<string, (...args: unknown[]) => Promise<unknown>> = {};

  constructor(path: string, index: IndexDouble) {
    this.path = path;
    this.index = index;
  }

  private call(name: string, ...args: unknown[]): Promise<unknown> {
    this.calls.push([name, ...args]);
    return this.answers[name]?.(...args) ?? Promise.resolve(undefined);
  }

  create_new_version = (author: string) => this.call("create_new_version", author) as Promise<void>;
  switch_version = (id: string, author: string) => this.call("switch_version", id, author) as Promise<void>;
  remove_version = (id: string) => this.call("remove_version", id) as Promise<void>;
  set_version_label = (id: string, label: string) => this.call("set_version_label", id, label) as Promise<void>;
  create_preview = (id: string) => this.call("create_preview", id) as Promise<string>;
  zip_version = (id: string) => this.call("zip_version", id) as Promise<void>;
}

export class AppStateDouble {
  settings = $state({ author: "me", keep_hours: "24" });
  drives = $state<DriveDouble[]>([]);
  update_available = $state<unknown>(null);
  readonly calls: Call[] = [];

  async invoke_with_help<T>(key: string, action: () => Promise<T>): Promise<T> {
    this.calls.push(["invoke_with_help", key]);
    return action();
  }

  async remove_drive(path: string): Promise<void> {
    this.calls.push(["remove_drive", path]);
    this.drives = this.drives.filter((drive) => drive.path !== path);
  }
}
