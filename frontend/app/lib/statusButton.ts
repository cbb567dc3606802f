// What the game page's status button offers for a displayed game status.

export interface DisplayedStatus {
  type: string;
  install_type?: { type: string };
  version_id?: string;
  install_dir?: string;
  update_available?: boolean;
}

export type StatusButtonLook = "blue" | "yellow" | "dark";

export type StatusButtonEvent =
  | "install"
  | "launch"
  | "queue"
  | "uninstall"
  | "kill"
  | "options"
  | "resume"
  | "open-directory";

export interface StatusButtonAction {
  text: string;
  look: StatusButtonLook;
  event: StatusButtonEvent | null;
}

const INSTALLED_ACTIONS: Readonly<Record<string, StatusButtonAction>> = {
  Installed: { text: "开始游戏", look: "blue", event: "launch" },
  SetupRequired: { text: "完成安装", look: "yellow", event: "launch" },
  PartiallyInstalled: { text: "继续下载", look: "blue", event: "resume" },
};

const OTHER_ACTIONS: Readonly<Record<string, StatusButtonAction>> = {
  Remote: { text: "下载安装", look: "blue", event: "install" },
  Queued: { text: "排队中", look: "dark", event: "queue" },
  Downloading: { text: "正在下载", look: "dark", event: "queue" },
  Validating: { text: "正在校验", look: "dark", event: "queue" },
  Updating: { text: "正在更新", look: "dark", event: "queue" },
  Uninstalling: { text: "正在卸载", look: "dark", event: null },
  Running: { text: "停止游戏", look: "dark", event: "kill" },
};

export function statusButtonAction(status: DisplayedStatus): StatusButtonAction {
  if (status.type === "Installed") {
    const action = INSTALLED_ACTIONS[status.install_type?.type ?? ""];
    if (!action) throw new Error(`Non-exhaustive install type: ${JSON.stringify(status.install_type)}`);
    return action;
  }
  const action = OTHER_ACTIONS[status.type];
  if (!action) throw new Error(`Non-exhaustive game status: ${JSON.stringify(status)}`);
  return action;
}

export interface StatusMenuItem {
  label: string;
  event: StatusButtonEvent;
}

// The options menu joined to the button; only an installed game has one.
export function statusMenuItems(status: DisplayedStatus): StatusMenuItem[] {
  if (status.type !== "Installed") return [];
  const items: StatusMenuItem[] = [];
  if (status.install_type?.type !== "PartiallyInstalled") items.push({ label: "游戏设置", event: "options" });
  items.push({ label: "选择版本", event: "install" });
  if (status.install_dir) items.push({ label: "打开安装目录", event: "open-directory" });
  items.push({ label: "卸载游戏", event: "uninstall" });
  return items;
}
