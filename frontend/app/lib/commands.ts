// Written by tools/ui_types from the command table (src/commands/dispatcher.cpp), the event tables
// (client/events.h, framework/event.h) and the records' descriptions: do not edit. `make ui-types` writes it
// again; a test fails while it is out of date.

// A JSON text that holds a T.
export type Encoded<T> = string & { readonly encoded?: T };

export function decode<T>(text: Encoded<T>): T {
  return JSON.parse(text) as T;
}

export interface AppState {
  status: AppStatus;
  user: User | null;
  umuState: UmuState;
}

export const AppStatus = {
  NotConfigured: "NotConfigured",
  Offline: "Offline",
  ServerError: "ServerError",
  SignedOut: "SignedOut",
  SignedIn: "SignedIn",
  SignedInNeedsReauth: "SignedInNeedsReauth",
  ServerUnavailable: "ServerUnavailable",
} as const;
export type AppStatus = (typeof AppStatus)[keyof typeof AppStatus];

export interface Collection {
  id: string;
  name: string;
  isDefault: boolean;
  userId: string;
  entries: CollectionObject[];
}

export interface CollectionObject {
  collectionId: string;
  gameId: string;
  game: Game;
}

export interface ContactsSession {
  zim_app_id: unknown;
  zim_token: string;
  tx_im_user_id: string;
}

export type DirectoryRequest =
  | { action: "profile"; }
  | { action: "friends"; page: number; }
  | { action: "following"; page: number; }
  | { action: "search"; name: string; page: number; }
  | { action: "follow"; id: number; }
  | { action: "chatPeer"; id: number; };

export const DownloadManagerStatus = {
  Downloading: "Downloading",
  Paused: "Paused",
  Empty: "Empty",
  Error: "Error",
} as const;
export type DownloadManagerStatus = (typeof DownloadManagerStatus)[keyof typeof DownloadManagerStatus];

export interface DownloadStats {
  speed: number;
  time: number;
}

export const DownloadStatus = {
  Queued: "Queued",
  Downloading: "Downloading",
  Validating: "Validating",
  Error: "Error",
} as const;
export type DownloadStatus = (typeof DownloadStatus)[keyof typeof DownloadStatus];

export const DownloadType = {
  Game: "Game",
  Tool: "Tool",
  Dlc: "Dlc",
  Mod: "Mod",
} as const;
export type DownloadType = (typeof DownloadType)[keyof typeof DownloadType];

export interface DownloadableMetadata {
  id: string;
  version: string;
  targetPlatform: Platform;
  downloadType: DownloadType;
}

export interface Edition {
  websiteOrigin: string;
  websiteWwwOrigin: string;
  contactsApiBase: string;
  documentationUrl: string;
  troubleshootingUrl: string;
  supportUrl: string;
  captchaScriptUrl: string;
}

export interface FetchGameResponse {
  game: Game;
  status: [GameDownloadStatus | null, TransientGameStatus | null];
  version: GameVersion | null;
}

export interface FetchLibraryResponse {
  library: Game[];
  collections: Collection[];
  other: Game[];
  missing: Game[];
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
  mImageLibraryObjectIds: string[];
  mImageCarouselObjectIds: string[];
  libraryPath: string;
  playtime: GamePlaytime[];
}

export type GameDownloadStatus =
  | { type: "Remote"; }
  | { type: "Installed"; install_type: InstalledGameType; version_id: string; install_dir: string; update_available: boolean; };

export interface GamePlaytime {
  seconds: number;
}

export interface GameSize {
  installSize: number;
  downloadSize: number;
}

export interface GameUpdateEvent {
  game_id: string;
  status: [GameDownloadStatus | null, TransientGameStatus | null];
  version: GameVersion | null;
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
  setups: SetupConfiguration[];
}

export type InstalledGameType =
  | { type: "SetupRequired"; }
  | { type: "Installed"; }
  | { type: "PartiallyInstalled"; };

export interface LaunchConfiguration {
  launchId: string;
  name: string;
  command: string;
  platform: Platform;
  umuIdOverride: string | null;
  emulator: LaunchConfigurationEmulator | null;
}

export interface LaunchConfigurationEmulator {
  launchId: string;
  gameId: string;
  versionId: string;
}

export type LaunchResult =
  | { result: "Success"; }
  | { result: "InstallRequired"; data: [string, string]; };

export const Platform = {
  Windows: "Windows",
  Linux: "Linux",
  macOS: "macOS",
} as const;
export type Platform = (typeof Platform)[keyof typeof Platform];

export interface ProcessHandlerInfo {
  id: string;
  name: string;
  description: string;
}

export interface QueueUpdateEvent {
  queue: QueueUpdateEventQueueData[];
}

export interface QueueUpdateEventQueueData {
  meta: DownloadableMetadata;
  status: DownloadStatus;
  dl_progress: number | null;
  dl_current: number;
  dl_max: number;
  disk_progress: number | null;
  disk_current: number;
  disk_max: number;
}

export interface Settings {
  autostart: boolean;
  maxDownloadThreads: number;
  forceOffline: boolean;
}

export interface SetupConfiguration {
  command: string;
  platform: Platform;
}

export interface SystemData {
  clientId: string | null;
  baseUrl: string;
  dataDir: string;
  logLevel: string;
}

export type TransientGameStatus =
  | { type: "Queued"; version_id: string; }
  | { type: "Downloading"; version_id: string; }
  | { type: "Uninstalling"; }
  | { type: "Updating"; version_id: string; }
  | { type: "Validating"; version_id: string; }
  | { type: "Running"; };

export const UmuState = {
  NotNeeded: "NotNeeded",
  NotInstalled: "NotInstalled",
  NoDefault: "NoDefault",
  Installed: "Installed",
} as const;
export type UmuState = (typeof UmuState)[keyof typeof UmuState];

export interface User {
  id: string;
  username: string;
  admin: boolean;
  displayName: string;
  profilePictureObjectId: string;
}

export interface UserConfiguration {
  launchTemplate: string;
  overrideProtonPath: string | null;
  overrideHandler: string | null;
  enableUpdates: boolean;
}

export interface VersionDownloadOption {
  gameId: string;
  versionId: string;
  displayName: string | null;
  versionPath: string;
  platform: Platform;
  size: GameSize;
  requiredContent: VersionDownloadOptionRequiredContent[];
}

export interface VersionDownloadOptionRequiredContent {
  gameId: string;
  versionId: string;
  name: string;
  iconObjectId: string;
  shortDescription: string;
  size: GameSize;
}

// Each command of the native side: the arguments it reads and what it replies.
export interface Commands {
  fetch_state: { args: Record<string, never>; reply: Encoded<AppState> };
  fetch_game: { args: { gameId: string; }; reply: FetchGameResponse };
  fetch_library: { args: { hardRefresh?: boolean | null; }; reply: FetchLibraryResponse };
  fetch_game_version_options: { args: { gameId: string; }; reply: VersionDownloadOption[] };
  uninstall_game: { args: { gameId: string; }; reply: null };
  download_game: { args: { gameId: string; versionId: string; targetPlatform: Platform; installDir: number; enableUpdates: boolean; }; reply: null };
  resume_download: { args: { gameId: string; }; reply: null };
  cancel_game: { args: { meta: DownloadableMetadata; }; reply: null };
  pause_downloads: { args: Record<string, never>; reply: null };
  resume_downloads: { args: Record<string, never>; reply: null };
  move_download_in_queue: { args: { oldIndex: number; newIndex: number; }; reply: null };
  manual_recieve_handshake: { args: { token: string; }; reply: null };
  auth_initiate: { args: Record<string, never>; reply: null };
  auth_initiate_code: { args: Record<string, never>; reply: string };
  use_remote: { args: Record<string, never>; reply: null };
  retry_connect: { args: Record<string, never>; reply: null };
  check_online: { args: Record<string, never>; reply: boolean };
  sign_out: { args: Record<string, never>; reply: null };
  contacts_directory: { args: { request: DirectoryRequest; }; reply: unknown };
  contacts_session: { args: Record<string, never>; reply: ContactsSession };
  quit: { args: Record<string, never>; reply: null };
  fetch_settings: { args: Record<string, never>; reply: Settings };
  update_settings: { args: { newSettings: Partial<Settings>; }; reply: null };
  toggle_autostart: { args: { enabled: boolean; }; reply: null };
  get_autostart_enabled: { args: Record<string, never>; reply: boolean };
  fetch_system_data: { args: Record<string, never>; reply: SystemData };
  open_fs: { args: { path: string; }; reply: null };
  add_download_dir: { args: { newDir: string; allowNonEmpty: boolean; }; reply: null };
  fetch_download_dir_stats: { args: Record<string, never>; reply: string[] };
  delete_download_dir: { args: { index: number; }; reply: null };
  update_game_configuration: { args: { gameId: string; options: UserConfiguration; }; reply: null };
  fetch_game_status: { args: { id: string; }; reply: [GameDownloadStatus | null, TransientGameStatus | null] };
  gen_pellum_url: { args: { path: string; }; reply: string };
  fetch_pellum_object: { args: { path: string; }; reply: number[] };
  launch_game: { args: { id: string; index: number; }; reply: LaunchResult };
  kill_game: { args: { gameId: string; }; reply: null };
  get_launch_options: { args: { id: string; }; reply: string[] };
  get_process_handlers: { args: { id: string; }; reply: ProcessHandlerInfo[] };
  open_process_logs: { args: { gameId: string; }; reply: null };
  login_password: { args: { username: string; password: string; sms?: boolean | null; }; reply: null };
  login_qr: { args: { loginToken: string; }; reply: null };
}

// Each event of the native side: its name, or the names of a family with an id in each, and its payload.
export interface Events {
  update_state: AppState;
  update_library: null;
  // update_game/<game id>
  [name: `update_game/${string}`]: GameUpdateEvent;
  update_queue: QueueUpdateEvent;
  update_stats: DownloadStats;
  update_download_manager_status: DownloadManagerStatus;
  download_error: string;
  uninstall_error: string;
  launch_external_error: string;
  "auth/processing": null;
  "auth/finished": null;
  "auth/failed": string;
  "auth/signedout": null;
  "deep-link://new-url": string[];
}

// What the host puts on the page's window before any of its scripts runs.
export interface PageGlobals {
  __PELLUM_EDITION__: Edition;
}
