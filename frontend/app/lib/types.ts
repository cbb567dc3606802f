// The native side's records as the UI reads them: those that commands read and reply with come from the
// command table (lib/commands.ts, generated); the events' payloads and the contacts service's answers are
// described here.

import type { DownloadableMetadata, GameDownloadStatus, GameVersion, TransientGameStatus } from "~/lib/commands";

export {
  AppStatus,
  type AppState,
  type Collection,
  type CollectionObject,
  type DownloadableMetadata,
  type FetchLibraryResponse as LibraryAnswer,
  type Game,
  type GameVersion,
  type LaunchConfiguration,
  type User,
  type UserConfiguration,
} from "~/lib/commands";

export type StoredStatus = GameDownloadStatus;
export type TransientStatus = TransientGameStatus;
export type GameStatusPair = [StoredStatus | null, TransientStatus | null];
export type GameStatus = StoredStatus | TransientStatus;

export interface GameUpdateEvent {
  game_id: string;
  status: GameStatusPair;
  version: GameVersion | null;
}

export interface QueueEntry {
  meta: DownloadableMetadata;
  status: "Queued" | "Downloading" | "Validating" | "Error" | string;
  dl_progress: number;
  dl_current: number;
  dl_max: number;
  disk_progress: number;
  disk_current: number;
  disk_max: number;
}

export interface QueueState {
  queue: QueueEntry[];
  status: string;
}

export interface DownloadStats {
  speed: number;
  time: number;
}

export interface ContactsProfile {
  id: number | string;
  name: string;
  avatar: string;
}
