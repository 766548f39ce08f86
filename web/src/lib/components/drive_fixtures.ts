// Test support for the drive views: records as the drive layer answers them, a
// drive state opened on such a record, and a store holding it.
import {
  DriveState,
  IndexState,
  type DriveRecord,
  type IndexRecord,
  type VersionRecord,
} from "../state/drive.svelte";
import { AppState } from "../state/store.svelte";

export const DRIVE_PATH = "/home/me/project";
export const DRIVE_ID = "abc";

/** A version record; `files` is the number of entries of its files map. */
export function version_record(
  id: string,
  {
    label = null,
    keep = false,
    files = 1,
    timestamp = new Date(),
  }: { label?: string | null; keep?: boolean; files?: number; timestamp?: Date } = {},
): VersionRecord {
  const map: Record<string, string> = {};
  for (let n = 0; n < files; ++n) map[`file-${n}`] = "0".repeat(40);
  return {
    id,
    files: map,
    hash: "1".repeat(40),
    keep,
    label,
    author: "me",
    timestamp: timestamp.toISOString().replace("Z", "+00:00"),
    read_keys: [],
  };
}

export function drive_record(current: string, versions: VersionRecord[]): DriveRecord {
  const index: IndexRecord = {
    id: DRIVE_ID,
    name: "project",
    description: "",
    keys: [],
    current,
    versions: Object.fromEntries(versions.map((version) => [String(version.id), version])),
    warnings: [],
  };
  const meta_path = `${DRIVE_PATH}/.bramblebox`;
  return { index, path: DRIVE_PATH, meta_path, archive_path: `${meta_path}/archive`, index_path: `${meta_path}/index.json` };
}

/** A drive state holding this index, done loading, without a folder watch. */
export function open_drive(current: string, versions: VersionRecord[]): DriveState {
  const drive = new DriveState(DRIVE_PATH);
  drive.index = new IndexState(drive_record(current, versions).index);
  drive.loading_drive = false;
  return drive;
}

/** The store holding `drives`, with the author "me" and the default retention of 24 hours. */
export function make_store(drives: DriveState[]): AppState {
  const app_state = new AppState("state-3.json");
  app_state.settings.author = "me";
  app_state.drives = drives;
  return app_state;
}
