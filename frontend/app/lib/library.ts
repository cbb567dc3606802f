import { gamePagePath } from "~/lib/routes";
import type { Game, GameStatus, LibraryAnswer } from "~/lib/types";

export interface GroupEntry {
  gameId: string;
  game: Game;
}

export interface Group {
  id: string;
  name: string;
  isDefault: boolean;
  isTools: boolean;
  entries: GroupEntry[];
}

export interface ListItem {
  label: string;
  route: string;
  prefix: string;
  icon: string;
  isInstalled: boolean;
  id: string;
  type: string;
}

const entriesOf = (games: Game[]) => games.map((game) => ({ gameId: game.id, game }));

export function buildGroups(answer: LibraryAnswer): Group[] {
  const groups: Group[] = [
    { id: "library", name: "全部游戏", isDefault: true, isTools: false, entries: entriesOf(answer.library) },
    ...answer.collections.map((collection) => ({
      id: collection.id,
      name: collection.name,
      isDefault: collection.isDefault,
      isTools: false,
      entries: collection.entries.map((entry) => ({ gameId: entry.gameId, game: entry.game })),
    })),
  ];
  if (answer.other.length) {
    groups.push({ id: "other", name: "工具与启动器", isDefault: false, isTools: true, entries: entriesOf(answer.other) });
  }
  if (answer.missing.length) {
    groups.push({ id: "missing", name: "已下架", isDefault: false, isTools: true, entries: entriesOf(answer.missing) });
  }
  return groups;
}

// Every game of the answer, in the order the list loads their statuses.
export function gamesInOrder(answer: LibraryAnswer): Game[] {
  return [
    ...answer.library,
    ...answer.collections.flatMap((collection) => collection.entries.map((entry) => entry.game)),
    ...answer.other,
    ...answer.missing,
  ];
}

export function listItem(game: Game, status: GameStatus): ListItem {
  const route = gamePagePath(game.id);
  return {
    label: game.mName,
    route,
    prefix: route,
    icon: game.mIconObjectId || game.mBannerObjectId,
    isInstalled: status.type !== "Remote",
    id: game.id,
    type: game.type,
  };
}

// Items whose label holds the search text, case aside; groups left empty by a search are left out.
export function filterGroups<T extends { label: string }>(groups: { group: Group; items: T[] }[], search: string) {
  if (!search) return groups;
  const needle = search.toLowerCase();
  return groups
    .map(({ group, items }) => ({ group, items: items.filter((item) => item.label.toLowerCase().includes(needle)) }))
    .filter(({ items }) => items.length > 0);
}

export type StatusColour = "amber" | "green" | "grey" | "yellow" | "slate" | "lightblue" | "white" | "blue";

export interface StatusLine {
  colour: StatusColour;
  text: string;
}

// Every line the list can show.
const LINES = {
  update: { colour: "amber", text: "更新可用" },
  installed: { colour: "green", text: "已安装" },
  partial: { colour: "grey", text: "下载未完成" },
  setup: { colour: "yellow", text: "需要完成安装" },
  remote: { colour: "slate", text: "未安装" },
  queued: { colour: "grey", text: "排队中" },
  downloading: { colour: "grey", text: "正在下载…" },
  validating: { colour: "lightblue", text: "正在校验…" },
  updating: { colour: "grey", text: "正在更新…" },
  uninstalling: { colour: "white", text: "正在卸载…" },
  running: { colour: "blue", text: "运行中" },
} as const satisfies Record<string, StatusLine>;

export const STATUS_LINES: readonly StatusLine[] = Object.values(LINES);

export function statusLine(status: GameStatus): StatusLine {
  switch (status.type) {
    case "Installed":
      switch (status.install_type.type) {
        case "Installed":
          return status.update_available ? LINES.update : LINES.installed;
        case "PartiallyInstalled":
          return LINES.partial;
        case "SetupRequired":
          return LINES.setup;
        default:
          throw new Error("Non-exhaustive installed type, missing: " + JSON.stringify((status.install_type as { type: unknown }).type));
      }
    case "Remote":
      return LINES.remote;
    case "Queued":
      return LINES.queued;
    case "Downloading":
      return LINES.downloading;
    case "Validating":
      return LINES.validating;
    case "Updating":
      return LINES.updating;
    case "Uninstalling":
      return LINES.uninstalling;
    case "Running":
      return LINES.running;
    default:
      throw new Error("Non-exhaustive game status, missing: " + JSON.stringify((status as { type: unknown }).type));
  }
}

// The page's fonts in the faces that show the text at these weights, fetched now and not waited for.
export function preloadFonts(text: string, weights: readonly number[]): void {
  const fonts = typeof document === "undefined" ? undefined : document.fonts;
  if (!fonts || !text) return;
  const family = getComputedStyle(document.body).fontFamily;
  for (const weight of weights) fonts.load(`${weight} 16px ${family}`, text).catch(() => {});
}
