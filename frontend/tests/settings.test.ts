import { describe, expect, it } from "vitest";
import { acceptThreadKey, acceptThreadPaste, debugByLogLevel, settingsNavigation } from "../app/lib/settings";

describe("thread-count field", () => {
  it.each([
    [{ key: "7" }, true],
    [{ key: "0" }, true],
    [{ key: "Backspace" }, true],
    [{ key: "Delete" }, true],
    [{ key: "Tab" }, true],
    [{ key: "ArrowLeft" }, true],
    [{ key: "ArrowRight" }, true],
    [{ key: "e" }, false],
    [{ key: "-" }, false],
    [{ key: "." }, false],
    [{ key: "ArrowUp" }, false],
    [{ key: " " }, false],
    [{ key: "v", ctrlKey: true }, true],
  ])("key %j", (event, accepted) => {
    expect(acceptThreadKey(event)).toBe(accepted);
  });

  it.each([
    ["12", true],
    ["4", true],
    ["1e3", false],
    ["-1", false],
    [" 4", false],
    ["", false],
  ])("paste %j", (text, accepted) => {
    expect(acceptThreadPaste(text)).toBe(accepted);
  });
});

describe("settings navigation", () => {
  it("offers Proton unless umu is not needed, and Debug Info only when shown", () => {
    expect(settingsNavigation("NotNeeded", false).map((i) => i.label)).toEqual([
      "Home",
      "Interface",
      "Downloads",
      "Account",
    ]);
    expect(settingsNavigation("NotInstalled", true).map((i) => i.route)).toEqual([
      "/settings",
      "/settings/interface",
      "/settings/downloads",
      "/settings/compat",
      "/settings/account",
      "/settings/debug",
    ]);
  });

  it.each([
    ["DEBUG", true],
    ["debug", true],
    ["info", false],
    [undefined, false],
  ])("log level %s shows debug: %s", (level, shown) => {
    expect(debugByLogLevel(level)).toBe(shown);
  });
});
