// The edition's addresses as the page takes them from the client.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SMS_PAGE_SETTINGS, smsPageSettings, TEST_EDITION } from "../edition.config";
import { EDITION, NO_EDITION, readEdition } from "~/lib/edition";
import { messagingPost } from "~/lib/qr-login";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal("__PELLUM_EDITION__", Object.freeze({ ...TEST_EDITION }));
  vi.restoreAllMocks();
  vi.resetModules();
});

// The module as a page that has just loaded finds it, with `given` on the window.
async function loadWith(given: unknown) {
  vi.stubGlobal("__PELLUM_EDITION__", given);
  vi.resetModules();
  return (await import("~/lib/edition")).EDITION;
}

describe("the page's edition", () => {
  it("is what the host put on the window", () => {
    expect(EDITION).toEqual(TEST_EDITION);
    expect(Object.isFrozen(EDITION)).toBe(true);
  });

  it("takes a whole edition and nothing else of it", () => {
    expect(readEdition({ ...TEST_EDITION, extra: "x" })).toEqual(TEST_EDITION);
    expect(readEdition({ ...TEST_EDITION, websiteOrigin: "http://127.0.0.1:8080" })?.websiteOrigin).toBe("http://127.0.0.1:8080");
  });

  it.each([
    ["nothing", undefined],
    ["a text", JSON.stringify(TEST_EDITION)],
    ["a missing address", { ...TEST_EDITION, supportUrl: undefined }],
    ["an address that is a number", { ...TEST_EDITION, contactsApiBase: 1 }],
    ["an address that is no URL", { ...TEST_EDITION, documentationUrl: "docs" }],
    ["a script address", { ...TEST_EDITION, troubleshootingUrl: "javascript:alert(1)" }],
    ["an origin with a path", { ...TEST_EDITION, websiteOrigin: "https://site.test/" }],
    ["an origin not in its form", { ...TEST_EDITION, websiteWwwOrigin: "https://WWW.site.test" }],
  ])("refuses %s", (_name, given) => {
    expect(readEdition(given)).toBeUndefined();
  });

  it("has the host's values even when a test changes the global later", async () => {
    const loaded = await loadWith({ ...TEST_EDITION, supportUrl: "https://help.test/" });
    vi.stubGlobal("__PELLUM_EDITION__", { ...TEST_EDITION, supportUrl: "https://elsewhere.test/" });
    expect(loaded.supportUrl).toBe("https://help.test/");
  });

  it.each([
    ["no edition", undefined],
    ["a broken one", { ...TEST_EDITION, contactsApiBase: 7 }],
  ])("with %s, says so and reaches no service of the edition", async (_name, given) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const loaded = await loadWith(given);
    expect(loaded).toEqual(NO_EDITION);
    expect(errors).toHaveBeenCalledOnce();
    // The QR sign-in's first request goes to a domain that never resolves.
    const fetch = vi.fn(async (_url: string) => {
      throw new TypeError("no such host");
    });
    vi.stubGlobal("fetch", fetch);
    await expect(messagingPost(loaded.contactsApiBase, 1000, "unreachable", "failed")("qrLoginCreate", {})).rejects.toThrow("unreachable");
    expect(new URL(fetch.mock.calls[0]![0]).hostname).toBe("edition.invalid");
    for (const address of Object.values(loaded)) expect(new URL(address).hostname).toBe("edition.invalid");
  });
});

describe("the stand-alone SMS page's addresses", () => {
  it("are the client's settings of the same names, given to the UI build", () => {
    expect(smsPageSettings({ CONTACTS_API_BASE: "https://contacts.example/tq_api/", PELLUM_CAPTCHA_SCRIPT_URL: "" })).toEqual({
      CONTACTS_API_BASE: "https://contacts.example/tq_api/",
      PELLUM_CAPTCHA_SCRIPT_URL: SMS_PAGE_SETTINGS.PELLUM_CAPTCHA_SCRIPT_URL,
    });
  });

  it("default to the client's built-in values", () => {
    const cmake = readFileSync(resolve(process.cwd(), "../CMakeLists.txt"), "utf8");
    for (const [name, value] of Object.entries(SMS_PAGE_SETTINGS)) {
      expect(cmake).toContain(`set(${name} "${value}" CACHE STRING`);
    }
  });
});
