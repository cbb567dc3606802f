import { describe, expect, it } from "vitest";
import { computed, ref } from "vue";
import { mount } from "@vue/test-utils";
import HeaderQueueWidget from "~/components/HeaderQueueWidget.vue";
import MiniHeader from "~/components/MiniHeader.vue";
import WindowControl from "~/components/WindowControl.vue";
import HeaderUserWidget from "~/components/HeaderUserWidget.vue";
import { avatarUrl } from "~/lib/avatar";
import { currentNavigationIndex } from "~/composables/navigation";
import { useHeaderProfile } from "~/composables/profile";
import { useModalStack } from "~/composables/modal";
import type { QueueEntry } from "~/lib/types";
import { flush, installFakeBackend } from "./fake-backend";
import { mountAt, testRouter } from "./helpers";

const NAVIGATION = [
  { prefix: "/store", route: "/store", label: "商店" },
  { prefix: "/library", route: "/library", label: "游戏库" },
];

describe("header navigation", () => {
  it.each([
    ["/store", 0],
    ["/store?gameId=1", 0],
    ["/library", 1],
    ["/library/abc", 1],
    ["/libraryfoo", 1],
    ["/queue", -1],
    ["/", -1],
  ])("%s marks item %i", (path, index) => {
    expect(currentNavigationIndex(NAVIGATION, path)).toBe(index);
  });

  it("prefers the longest matching route", () => {
    const items = [
      { prefix: "/settings", route: "/settings", label: "a" },
      { prefix: "/settings/compat", route: "/settings/compat", label: "b" },
    ];
    expect(currentNavigationIndex(items, "/settings/compat")).toBe(1);
    expect(currentNavigationIndex(items, "/settings/debug")).toBe(0);
  });
});

describe("avatar", () => {
  const object = (id: string) => `object://localhost/${id}`;
  it.each([
    ["a secure address", "https://cdn.example/a.png", "obj", "https://cdn.example/a.png"],
    ["a path on the website", "/avatars/a.png", "obj", "https://site.test/avatars/a.png"],
    ["plain http falls back to the object", "http://cdn.example/a.png", "obj", "object://localhost/obj"],
    ["blank falls back to the object", "   ", "obj", "object://localhost/obj"],
    ["a script address is refused", "javascript:alert(1)", "obj", "object://localhost/obj"],
    ["nothing at all", "", "", ""],
  ])("%s", (_name, avatar, objectId, url) => {
    expect(avatarUrl(avatar, objectId, object)).toBe(url);
  });
});

describe("queue widget", () => {
  const entry = (dl_progress: number) => ({ dl_progress }) as QueueEntry;
  it.each([
    [undefined, undefined],
    [entry(0), undefined],
    [entry(0.5), "50.5%"],
    [entry(1), "100%"],
  ])("%o has bar %s", async (object, width) => {
    const { wrapper } = await mountAt(HeaderQueueWidget, "/library", { props: { object } });
    const bar = wrapper.find("[data-testid=queue-bar]");
    expect(bar.exists() ? (bar.element as HTMLElement).style.width : undefined).toBe(width);
    expect(wrapper.find("a").attributes("aria-label")).toBe("下载管理");
  });
});

describe("title bars", () => {
  it.each([
    ["/auth", false],
    ["/auth/signedout", false],
    ["/setup", true],
    ["/error/serverunavailable", true],
  ])("on %s the wordmark shows: %s", async (path, shown) => {
    installFakeBackend();
    const { wrapper } = await mountAt(MiniHeader, path);
    expect(wrapper.find("[aria-label=托凡游戏]").exists()).toBe(shown);
  });

  it("offers minimise and maximise only when the window can be minimised", async () => {
    const backend = installFakeBackend({ "plugin:window|is_minimizable": () => false });
    let wrapper = mount(WindowControl, { props: { size: 64 } });
    await flush();
    expect(wrapper.findAll("button").map((b) => b.attributes("aria-label"))).toEqual(["关闭"]);
    backend.handlers["plugin:window|is_minimizable"] = () => true;
    wrapper = mount(WindowControl, { props: { size: 64 } });
    await flush();
    expect(wrapper.findAll("button").map((b) => b.attributes("aria-label"))).toEqual(["最小化", "最大化或还原", "关闭"]);
    await wrapper.findAll("button")[1]!.trigger("click");
    expect(backend.callsOf("plugin:window|toggle_maximize")).toEqual([{ label: "main" }]);
  });
});

describe("header profile", () => {
  it("drops an answer that arrives after the user changed", async () => {
    const answers: ((value: unknown) => void)[] = [];
    installFakeBackend({ contacts_directory: () => new Promise((resolve) => answers.push(resolve)) });
    const user = ref<string | undefined>("u1");
    const { profile } = useHeaderProfile(computed(() => user.value));
    await flush();
    user.value = "u2";
    await flush();
    answers[0]!({ id: 1, name: "first", avatar: "" });
    await flush();
    expect(profile.value).toBeUndefined();
    answers[1]!({ id: 2, name: "second", avatar: "" });
    await flush();
    expect(profile.value?.name).toBe("second");
  });
});

describe("user menu", () => {
  const user = { id: "u1", username: "ada", admin: true, displayName: "Ada", profilePictureObjectId: "pic" };

  async function openMenu(handlers: Record<string, () => unknown>) {
    const backend = installFakeBackend({ gen_pellum_url: () => "https://server.test/admin", ...handlers });
    const router = testRouter();
    const { wrapper } = await mountAt(HeaderUserWidget, "/library", { props: { user }, router });
    await wrapper.find("button[aria-label=玩家菜单]").trigger("click");
    await flush();
    return { backend, wrapper, router };
  }

  it("lists its entries and signs out", async () => {
    const { backend, wrapper } = await openMenu({ sign_out: () => null });
    const items = wrapper.findAll("[role=menuitem]");
    expect(items.map((item) => item.text())).toEqual(["Adaada", "管理后台", "设置", "退出登录", "退出客户端"]);
    expect(wrapper.find("a[target=_blank]").attributes("href")).toBe("https://server.test/admin");
    await items[3]!.trigger("click");
    await flush();
    expect(backend.callsOf("sign_out")).toHaveLength(1);
    expect(useModalStack().value).toHaveLength(0);
  });

  it("reports a failed sign-out", async () => {
    const { wrapper } = await openMenu({
      sign_out: () => {
        throw "offline";
      },
    });
    await wrapper.findAll("[role=menuitem]")[3]!.trigger("click");
    await flush();
    expect(useModalStack().value[0]!.data).toEqual({ title: "退出登录失败", description: "请稍后重试。", buttonText: "关闭" });
  });

  it("stays away without the administration address", async () => {
    installFakeBackend({
      gen_pellum_url: () => {
        throw "no server";
      },
    });
    const { wrapper } = await mountAt(HeaderUserWidget, "/library", { props: { user } });
    expect(wrapper.find("button").exists()).toBe(false);
  });
});
