// The native side's records as the UI reads them: those that commands read and reply with and that events carry
// come from the command and event tables (lib/commands.ts, generated); the contacts service's answers are
// described here.

import type { GameDownloadStatus, GameUpdateEvent, QueueUpdateEvent, TransientGameStatus } from "~/lib/commands";

export {
  AppStatus,
  type AppState,
  type Collection,
  type CollectionObject,
  type DownloadableMetadata,
  DownloadManagerStatus,
  type DownloadStats,
  DownloadStatus,
  type GameUpdateEvent,
  type FetchLibraryResponse as LibraryAnswer,
  type Game,
  type GameVersion,
  type LaunchConfiguration,
  type User,
  type UserConfiguration,
} from "~/lib/commands";

export type StoredStatus = GameDownloadStatus;
export type TransientStatus = TransientGameStatus;
export type GameStatusPair = GameUpdateEvent["status"];
export type GameStatus = StoredStatus | TransientStatus;

export type QueueState = QueueUpdateEvent;
export type QueueEntry = QueueUpdateEvent["queue"][number];

export interface ContactsProfile {
  id: number | string;
  name: string;
  avatar: string;
}
