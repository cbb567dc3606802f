// The native side's records as the UI reads them.

export enum AppStatus {
  NotConfigured = "NotConfigured",
  Offline = "Offline",
  SignedOut = "SignedOut",
  SignedIn = "SignedIn",
  SignedInNeedsReauth = "SignedInNeedsReauth",
  ServerUnavailable = "ServerUnavailable",
}

export enum InstallType {
  PartiallyInstalled = "PartiallyInstalled",
  SetupRequired = "SetupRequired",
  Installed = "Installed",
}

export interface User {
  id: string;
  username: string;
  admin: boolean;
  displayName: string;
  profilePictureObjectId: string;
}

export interface AppState {
  status: AppStatus | string;
  user: User | null;
  umuState: string;
}

export interface Game {
  id: string;
  type: string;
  mName: string;
  mShortDescription: string;
  mDescription: string;
  mIconObjectId: string;
  mBannerObjectId: string;
  mCoverObjectId: string;
  mImageCarouselObjectIds: string[];
  playtime?: { seconds: number }[];
  [key: string]: unknown;
}

export interface LaunchConfiguration {
  launchId: string;
  name: string;
  command: string;
  platform: string;
  umuIdOverride?: string | null;
  emulator?: { launchId: string; gameId: string; versionId: string } | null;
}

export interface UserConfiguration {
  launchTemplate: string;
  overrideProtonPath?: string | null;
  overrideHandler?: string | null;
  enableUpdates: boolean;
}

export interface GameVersion {
  gameId: string;
  versionId: string;
  displayName: string | null;
  versionPath: string;
  onlySetup: boolean;
  versionIndex: number;
  delta: boolean;
  userConfiguration: UserConfiguration;
  launches: LaunchConfiguration[];
  setups: { command: string; platform: string }[];
}

export type StoredStatus =
  | { type: "Remote" }
  | {
      type: "Installed";
      install_type: { type: InstallType | string };
      version_id: string;
      install_dir: string;
      update_available: boolean;
    };

export type TransientStatus =
  | { type: "Queued" | "Downloading" | "Validating" | "Updating"; version_id: string }
  | { type: "Uninstalling" }
  | { type: "Running" };

export type GameStatusPair = [StoredStatus | null, TransientStatus | null];
export type GameStatus = StoredStatus | TransientStatus;

export interface GameUpdateEvent {
  game_id: string;
  status: GameStatusPair;
  version: GameVersion | null;
}

export interface CollectionObject {
  collectionId: string;
  gameId: string;
  game: Game;
}

export interface Collection {
  id: string;
  name: string;
  isDefault: boolean;
  userId: string;
  entries: CollectionObject[];
}

export interface LibraryAnswer {
  library: Game[];
  collections: Collection[];
  other: Game[];
  missing: Game[];
}

export interface DownloadableMetadata {
  id: string;
  version: string;
  targetPlatform: string;
  downloadType: string;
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
