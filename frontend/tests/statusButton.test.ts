import { describe, expect, it } from "vitest";
import { statusButtonAction, statusMenuItems, type DisplayedStatus } from "../app/lib/statusButton";

const installed = (type: string, extra: Partial<DisplayedStatus> = {}): DisplayedStatus => ({
  type: "Installed",
  install_type: { type },
  version_id: "v",
  install_dir: "/games/x",
  update_available: false,
  ...extra,
});

describe("status button", () => {
  it.each<[string, DisplayedStatus, string, string, string | null]>([
    ["installed", installed("Installed"), "开始游戏", "blue", "launch"],
    ["set-up required", installed("SetupRequired"), "完成安装", "yellow", "launch"],
    ["partially installed", installed("PartiallyInstalled"), "继续下载", "blue", "resume"],
    ["remote", { type: "Remote" }, "下载安装", "blue", "install"],
    ["queued", { type: "Queued", version_id: "v" }, "排队中", "dark", "queue"],
    ["downloading", { type: "Downloading", version_id: "v" }, "正在下载", "dark", "queue"],
    ["validating", { type: "Validating", version_id: "v" }, "正在校验", "dark", "queue"],
    ["updating", { type: "Updating", version_id: "v" }, "正在更新", "dark", "queue"],
    ["uninstalling", { type: "Uninstalling" }, "正在卸载", "dark", null],
    ["running", { type: "Running" }, "停止游戏", "dark", "kill"],
  ])("%s", (_name, status, text, look, event) => {
    expect(statusButtonAction(status)).toEqual({ text, look, event });
  });

  it("refuses an unknown install type, naming it as JSON", () => {
    expect(() => statusButtonAction(installed("Broken"))).toThrow('Non-exhaustive install type: {"type":"Broken"}');
  });
});

describe("status menu", () => {
  it.each<[string, DisplayedStatus, string[]]>([
    ["installed", installed("Installed"), ["游戏设置", "选择版本", "打开安装目录", "卸载游戏"]],
    ["partially installed", installed("PartiallyInstalled"), ["选择版本", "打开安装目录", "卸载游戏"]],
    ["without a folder", installed("SetupRequired", { install_dir: "" }), ["游戏设置", "选择版本", "卸载游戏"]],
    ["running", { type: "Running" }, []],
    ["remote", { type: "Remote" }, []],
  ])("%s", (_name, status, labels) => {
    expect(statusMenuItems(status).map((item) => item.label)).toEqual(labels);
  });

  it("sends the events of the entries", () => {
    expect(statusMenuItems(installed("Installed")).map((item) => item.event)).toEqual([
      "options",
      "install",
      "open-directory",
      "uninstall",
    ]);
  });
});
