import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import InitiateAuthModule from "~/components/InitiateAuthModule.vue";
import SetupPage from "~/pages/setup.vue";
import CodePage from "~/pages/auth/code.vue";
import FailedPage from "~/pages/auth/failed.vue";
import { codeButtonLabel, isSmsSentMessage, MOBILE_PATTERN } from "~/lib/sms";
import { flush, installFakeBackend } from "./fake-backend";
import { mountAt } from "./helpers";

describe("SMS rules", () => {
  it.each([
    [60, false, "60 秒后重发"],
    [1, true, "1 秒后重发"],
    [0, true, "关闭验证"],
    [0, false, "获取验证码"],
  ])("countdown %i, frame open %s: %s", (countdown, open, label) => {
    expect(codeButtonLabel(countdown, open)).toBe(label);
  });

  it.each([
    ["13800138000", true],
    ["1380013800", false],
    ["23800138000", false],
    ["138001380001", false],
    ["1380013800a", false],
  ])("mobile %s: %s", (text, ok) => {
    expect(MOBILE_PATTERN.test(text)).toBe(ok);
  });

  const frame = {};
  const sent = { type: "tolvane-sms-sent" };
  it.each([
    ["the website's frame", { origin: "https://site.test", source: frame, data: sent }, true],
    ["another origin", { origin: "https://evil.test", source: frame, data: sent }, false],
    ["a look-alike origin", { origin: "https://site.test.evil", source: frame, data: sent }, false],
    ["another frame", { origin: "https://site.test", source: {}, data: sent }, false],
    ["another type", { origin: "https://site.test", source: frame, data: { type: "x" } }, false],
    ["no data", { origin: "https://site.test", source: frame, data: null }, false],
  ])("%s", (_name, event, accepted) => {
    expect(isSmsSentMessage(event, "https://site.test", frame)).toBe(accepted);
  });
});

describe("sign-in form", () => {
  async function form(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    const backend = installFakeBackend(handlers);
    const { wrapper } = await mountAt(InitiateAuthModule, "/auth");
    return { backend, wrapper };
  }
  const button = (wrapper: Awaited<ReturnType<typeof form>>["wrapper"], text: string) =>
    wrapper.findAll("button").find((b) => b.text() === text)!;

  it("signs in with a password and clears it", async () => {
    const { backend, wrapper } = await form({ login_password: () => null });
    await wrapper.find("#auth-account").setValue("  ada  ");
    await wrapper.find("#auth-password").setValue("secret");
    await wrapper.find("form").trigger("submit");
    await flush();
    expect(backend.callsOf("login_password")).toEqual([{ username: "ada", password: "secret", sms: false }]);
    expect((wrapper.find("#auth-password").element as HTMLInputElement).value).toBe("");
  });

  it("shows the command's error, and the browser button only for extra verification", async () => {
    let reply = "密码错误";
    const { backend, wrapper } = await form({
      login_password: () => {
        throw reply;
      },
      auth_initiate: () => null,
    });
    await wrapper.find("form").trigger("submit");
    await flush();
    expect(wrapper.find("[role=alert]").text()).toBe("密码错误");
    expect(button(wrapper, "使用浏览器验证")).toBeUndefined();
    reply = "该账号需要额外验证，请使用浏览器验证";
    await wrapper.find("form").trigger("submit");
    await flush();
    await button(wrapper, "使用浏览器验证").trigger("click");
    expect(backend.callsOf("auth_initiate")).toHaveLength(1);
  });

  it("asks for a mobile number before it opens the verification frame", async () => {
    const { wrapper } = await form();
    await button(wrapper, "验证码登录").trigger("click");
    expect(wrapper.find("label[for=auth-account]").text()).toBe("手机号");
    await wrapper.find("#auth-account").setValue("1380013800");
    await button(wrapper, "获取验证码").trigger("click");
    expect(wrapper.find("[role=alert]").text()).toBe("请输入 11 位手机号");
    expect(wrapper.find("iframe").exists()).toBe(false);

    await wrapper.find("#auth-account").setValue("13800138000");
    await button(wrapper, "获取验证码").trigger("click");
    const frame = wrapper.find("iframe");
    expect(frame.attributes()).toMatchObject({
      src: "https://site.test/game-portal/sms-verify-v1.html",
      title: "托凡短信安全验证",
      sandbox: "allow-scripts allow-same-origin",
      referrerpolicy: "no-referrer",
    });
    expect(wrapper.find("[role=alert]").exists()).toBe(false);
    expect(button(wrapper, "关闭验证")).toBeDefined();

    await wrapper.find("#auth-sms").setValue("123456");
    await wrapper.find("#auth-account").setValue("13800138001");
    expect(wrapper.find("iframe").exists()).toBe(false);
    expect((wrapper.find("#auth-sms").element as HTMLInputElement).value).toBe("");
  });

  describe("after the frame sends the code", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("counts down before the code can be sent again", async () => {
      const { backend, wrapper } = await form({ login_password: () => null });
      await button(wrapper, "验证码登录").trigger("click");
      await wrapper.find("#auth-account").setValue("13800138000");
      await button(wrapper, "获取验证码").trigger("click");
      // The tests load no frame page: give the frame a window of its own to post from.
      const frameWindow = { postMessage: vi.fn() } as unknown as Window;
      Object.defineProperty(wrapper.find("iframe").element, "contentWindow", { value: frameWindow });
      await wrapper.find("iframe").trigger("load");
      expect(frameWindow.postMessage).toHaveBeenCalledWith({ type: "tolvane-sms-start", mobile: "13800138000" }, "https://site.test");

      window.dispatchEvent(new MessageEvent("message", { origin: "https://evil.test", source: frameWindow as never, data: { type: "tolvane-sms-sent" } }));
      await flush();
      expect(wrapper.find("iframe").exists()).toBe(true);

      window.dispatchEvent(new MessageEvent("message", { origin: "https://site.test", source: frameWindow as never, data: { type: "tolvane-sms-sent" } }));
      await flush();
      expect(wrapper.find("iframe").exists()).toBe(false);
      const code = wrapper.find("[data-testid=sms-code-button]");
      expect(code.text()).toBe("60 秒后重发");
      expect(code.attributes("disabled")).toBeDefined();
      await vi.advanceTimersByTimeAsync(59_000);
      expect(code.text()).toBe("1 秒后重发");
      await vi.advanceTimersByTimeAsync(1_000);
      expect(code.text()).toBe("获取验证码");
      expect(code.attributes("disabled")).toBeUndefined();

      await wrapper.find("#auth-sms").setValue("654321");
      await wrapper.find("form").trigger("submit");
      await flush();
      expect(backend.callsOf("login_password")).toEqual([{ username: "13800138000", password: "654321", sms: true }]);
    });
  });
});

describe("connection pages", () => {
  it("setup connects and goes to sign-in, or offers a retry", async () => {
    let fail = true;
    const backend = installFakeBackend({
      use_remote: () => {
        if (fail) throw "unreachable";
        return null;
      },
    });
    const { wrapper, router } = await mountAt(SetupPage, "/setup");
    expect(wrapper.find("h1").text()).toBe("连接服务器失败");
    expect(wrapper.text()).toContain("请检查网络连接后重试。");
    fail = false;
    await wrapper.find("button").trigger("click");
    await flush();
    expect(backend.callsOf("use_remote")).toHaveLength(2);
    expect(router.currentRoute.value.path).toBe("/auth");
  });

  it("shows the device code one character per box", async () => {
    installFakeBackend({ auth_initiate_code: () => "AB12C" });
    const { wrapper } = await mountAt(CodePage, "/auth/code");
    expect(wrapper.findAll("[data-testid=code] > span").map((box) => box.text())).toEqual(["A", "B", "1", "2", "C"]);
  });

  it("shows why no device code came", async () => {
    installFakeBackend({
      auth_initiate_code: () => {
        throw "Failed to connect to Pellum server.";
      },
    });
    const { wrapper } = await mountAt(CodePage, "/auth/code");
    expect(wrapper.find("[role=alert]").text()).toBe("Failed to connect to Pellum server.");
  });

  it.each([
    ["/auth/failed", "An unknown error occurred"],
    ["/auth/failed?error=" + encodeURIComponent("<b>bad</b> token"), "<b>bad</b> token"],
  ])("%s shows its error as text", async (path, text) => {
    const { wrapper } = await mountAt(FailedPage, path);
    expect(wrapper.find("[data-testid=error]").text()).toBe(text);
    expect(wrapper.find("b").exists()).toBe(false);
  });
});
