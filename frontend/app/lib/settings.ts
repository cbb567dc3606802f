// Rules of the settings area: its navigation, the debug entry and the thread-count field's input filter.

export interface SettingsNavItem {
  label: string;
  route: string;
  prefix: string;
  icon: "home" | "interface" | "downloads" | "proton" | "account" | "debug";
}

export function settingsNavigation(umuState: string | undefined, showDebug: boolean): SettingsNavItem[] {
  const item = (label: string, route: string, icon: SettingsNavItem["icon"]): SettingsNavItem => ({
    label,
    route,
    prefix: route,
    icon,
  });
  const items = [
    item("Home", "/settings", "home"),
    item("Interface", "/settings/interface", "interface"),
    item("Downloads", "/settings/downloads", "downloads"),
  ];
  if (umuState !== "NotNeeded") items.push(item("Proton", "/settings/compat", "proton"));
  items.push(item("Account", "/settings/account", "account"));
  if (showDebug) items.push(item("Debug Info", "/settings/debug", "debug"));
  return items;
}

export function debugByLogLevel(logLevel: string | undefined): boolean {
  return (logLevel ?? "").toLowerCase() === "debug";
}

const EDIT_KEYS = new Set(["Backspace", "Delete", "Tab", "ArrowLeft", "ArrowRight"]);

// Keys the thread-count field takes. Shortcuts with Ctrl or Meta pass, so that pasting reaches the paste check.
export function acceptThreadKey(event: { key: string; ctrlKey?: boolean; metaKey?: boolean }): boolean {
  if (event.ctrlKey || event.metaKey) return true;
  return /^[0-9]$/.test(event.key) || EDIT_KEYS.has(event.key);
}

export function acceptThreadPaste(text: string): boolean {
  return /^[0-9]+$/.test(text);
}

export const MIN_THREADS = 1;
export const MAX_THREADS = 32;
export const THREADS_OUT_OF_RANGE = `Maximum Download Threads must be a whole number from ${MIN_THREADS} to ${MAX_THREADS}`;

// The field's value as the count to save, or null for an emptied or out-of-range field, which the native side
// would refuse (or take) without a word.
export function threadCount(value: unknown): number | null {
  const text = String(value ?? "").trim();
  if (!acceptThreadPaste(text)) return null;
  const count = Number(text);
  return count >= MIN_THREADS && count <= MAX_THREADS ? count : null;
}
