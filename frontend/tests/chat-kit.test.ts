import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatKit } from "~/lib/chat-kit";
import { loadChatKit } from "~/lib/chat-kit";

const real = vi.hoisted(() => ({ create: vi.fn(() => null), getInstance: vi.fn(() => null) }));
vi.mock("zego-zim-web", () => ({ ZIM: real }));

const standIn = { create: vi.fn(() => null) } as unknown as ChatKit;

afterEach(() => {
  delete window.__PELLUM_TEST_CHAT_KIT__;
  delete (window as { __PELLUM_AUTOMATION__?: boolean }).__PELLUM_AUTOMATION__;
  vi.clearAllMocks();
});

describe("the chat kit's stand-in", () => {
  it.each([
    ["a window that a test drives", true, true],
    ["any other window", undefined, false],
  ])("is used in %s", async (_, automation, used) => {
    window.__PELLUM_TEST_CHAT_KIT__ = standIn;
    if (automation !== undefined) window.__PELLUM_AUTOMATION__ = automation;
    (await loadChatKit()).create({ appID: 1 } as never);
    expect(vi.mocked(standIn.create).mock.calls.length > 0).toBe(used);
    expect(real.create.mock.calls.length > 0).toBe(!used);
  });
});
