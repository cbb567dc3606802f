import type { ArgsOf } from "./bridge";
import type { VersionDownloadOption as VersionOption } from "./commands";
import { formatKilobytes } from "./queue";

// The install dialog's version list, hints and the downloads that a confirmation queues.

// As the native side replies with them.
export type {
  VersionDownloadOptionRequiredContent as RequiredContent,
  VersionDownloadOption as VersionOption,
} from "./commands";

export const LATEST = -1;

export function versionName(option: { displayName: string | null; versionPath: string }): string {
  return option.displayName || option.versionPath;
}

export function formatSize(bytes: number): string {
  return `${formatKilobytes(bytes / 1024)}B`;
}

// The chosen option: "Latest" is the first one.
export function chosenOption(versions: readonly VersionOption[], index: number): VersionOption | undefined {
  return versions[Math.max(index, 0)];
}

export function versionLabel(versions: readonly VersionOption[], index: number): string {
  const option = chosenOption(versions, index);
  if (!option) return "";
  const text = `${versionName(option)} on ${option.platform}, ${formatSize(option.size.installSize)}`;
  return index === LATEST ? `Latest (${text})` : text;
}

export function versionHint(versions: readonly VersionOption[], index: number): string {
  if (index === LATEST) return "选择最新版本可接收更新提醒，选择指定版本将固定该版本。";
  const option = chosenOption(versions, index);
  return option ? `This game will be pinned to "${versionName(option)}"` : "";
}

export type DownloadRequest = ArgsOf<"download_game">;

// The game first, then every required item the user kept, all with the main option's platform.
export function installRequests(
  gameId: string,
  versions: readonly VersionOption[],
  index: number,
  installDir: number,
  excluded: ReadonlySet<string>,
): DownloadRequest[] {
  const option = chosenOption(versions, index);
  if (!option) return [];
  const common = { installDir, targetPlatform: option.platform, enableUpdates: index === LATEST };
  return [
    { gameId, versionId: option.versionId, ...common },
    ...option.requiredContent
      .filter((item) => !excluded.has(item.versionId))
      .map((item) => ({ gameId: item.gameId, versionId: item.versionId, ...common })),
  ];
}

export function canConfirmInstall(state: {
  versions: readonly VersionOption[] | undefined;
  index: number;
  installDirs: readonly string[] | undefined;
  installDir: number;
  busy: boolean;
}): boolean {
  if (state.busy || !state.versions || !state.installDirs) return false;
  return chosenOption(state.versions, state.index) !== undefined && state.installDirs[state.installDir] !== undefined;
}
