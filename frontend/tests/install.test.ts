import { describe, expect, it } from "vitest";
import {
  canConfirmInstall,
  installRequests,
  versionHint,
  versionLabel,
  type VersionOption,
} from "../app/lib/install";

const item = (versionId: string) => ({
  gameId: `dep-${versionId}`,
  versionId,
  name: `Dep ${versionId}`,
  iconObjectId: "icon",
  shortDescription: "",
  size: { installSize: 1024, downloadSize: 1024 },
});

const versions: VersionOption[] = [
  {
    gameId: "g",
    versionId: "v2",
    displayName: "2.0",
    versionPath: "v2-path",
    platform: "Linux",
    size: { installSize: 1536 * 1024, downloadSize: 0 },
    requiredContent: [item("r1"), item("r2")],
  },
  {
    gameId: "g",
    versionId: "v1",
    displayName: null,
    versionPath: "v1-path",
    platform: "Windows",
    size: { installSize: 2048, downloadSize: 0 },
    requiredContent: [],
  },
];

describe("version list", () => {
  it.each([
    [-1, "Latest (2.0 on Linux, 1.5 MB)"],
    [0, "2.0 on Linux, 1.5 MB"],
    [1, "v1-path on Windows, 2.0 KB"],
  ])("label %s", (index, label) => {
    expect(versionLabel(versions, index)).toBe(label);
  });

  it.each([
    [-1, "选择最新版本可接收更新提醒，选择指定版本将固定该版本。"],
    [0, 'This game will be pinned to "2.0"'],
    [1, 'This game will be pinned to "v1-path"'],
  ])("hint %s", (index, hint) => {
    expect(versionHint(versions, index)).toBe(hint);
  });
});

describe("install requests", () => {
  it("queues Latest with updates and a listed version, even the same one, without", () => {
    expect(installRequests("g", versions, -1, 0, new Set())[0]).toEqual({
      gameId: "g",
      versionId: "v2",
      installDir: 0,
      targetPlatform: "Linux",
      enableUpdates: true,
    });
    expect(installRequests("g", versions, 0, 0, new Set())[0]?.enableUpdates).toBe(false);
  });

  it("queues the game, then the required items the user kept, with the game's platform", () => {
    expect(installRequests("g", versions, 0, 2, new Set(["r1"]))).toEqual([
      { gameId: "g", versionId: "v2", installDir: 2, targetPlatform: "Linux", enableUpdates: false },
      { gameId: "dep-r2", versionId: "r2", installDir: 2, targetPlatform: "Linux", enableUpdates: false },
    ]);
  });

  it.each([
    ["ready", { versions, index: -1, installDirs: ["/a"], installDir: 0, busy: false }, true],
    ["no install directories", { versions, index: -1, installDirs: [], installDir: 0, busy: false }, false],
    ["directory index past the list", { versions, index: 0, installDirs: ["/a"], installDir: 1, busy: false }, false],
    ["no versions", { versions: [], index: -1, installDirs: ["/a"], installDir: 0, busy: false }, false],
    ["still loading", { versions: undefined, index: -1, installDirs: ["/a"], installDir: 0, busy: false }, false],
    ["installing", { versions, index: -1, installDirs: ["/a"], installDir: 0, busy: true }, false],
  ])("confirm button: %s", (_name, state, enabled) => {
    expect(canConfirmInstall(state)).toBe(enabled);
  });
});
