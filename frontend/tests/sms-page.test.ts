// The stand-alone SMS verification page, run in a window of its own whose parent is a stand-in.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { Window } from "happy-dom";

const SOURCE = readFileSync(resolve(process.cwd(), "sms/tolvane-sms.html"), "utf8");

function page(answers: Record<string, unknown>) {
  const window = new Window({ url: "app://localhost/main/tolvane-sms.html", settings: { disableJavaScriptFileLoading: true, handleDisabledFileLoadingAsSuccess: true, enableJavaScriptEvaluation: true } as never });
  const parent = { postMessage: vi.fn() };
  Object.defineProperty(window, "parent", { value: parent });
  const fetch = vi.fn(async (url: string, _init: RequestInit) => {
    const name = url.slice("https://contacts.test/tq_api/".length);
    return new window.Response(JSON.stringify(answers[name] ?? { status: 500 }));
  });
  Object.defineProperty(window, "fetch", { value: fetch });
  const script = SOURCE.match(/<script>([\s\S]*)<\/script>/)![1]!
    .replace("__SERVICE__", JSON.stringify("https://contacts.test/tq_api/"))
    .replace("__CAPTCHA_SCRIPT__", JSON.stringify("https://captcha.test/c.js"));
  window.document.body.innerHTML = '<p id="status">正在加载安全验证…</p><div id="captcha"></div><button id="captcha-button"></button>';
  window.eval(script);
  const send = (data: unknown, source: unknown = parent, origin = "app://localhost") =>
    window.dispatchEvent(new window.MessageEvent("message", { data, source: source as never, origin }));
  const status = () => window.document.getElementById("status")!.textContent;
  return { window, parent, fetch, send, status };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

describe("the SMS verification page", () => {
  it("starts only for its parent, once, with a valid mobile", async () => {
    const p = page({ getAppConfig: { status: 200, result: {} } });
    p.send({ type: "tolvane-sms-start", mobile: "13800138000" }, {});
    p.send({ type: "tolvane-sms-start", mobile: "12345" });
    p.send({ type: "other", mobile: "13800138000" });
    await settle();
    expect(p.fetch).not.toHaveBeenCalled();
    p.send({ type: "tolvane-sms-start", mobile: "13800138000" });
    p.send({ type: "tolvane-sms-start", mobile: "13800138001" });
    await settle();
    expect(p.fetch).toHaveBeenCalledTimes(1);
    const [url, init] = p.fetch.mock.calls[0]!;
    expect(url).toBe("https://contacts.test/tq_api/getAppConfig");
    expect(init).toMatchObject({ method: "POST", credentials: "omit", redirect: "error" });
    expect(JSON.parse(init.body as string)).toEqual({ plat_type: "h5" });
    expect(p.status()).toBe("短信验证配置不可用");
  });

  it.each([
    [{ status: 500, msg: "维护中" }, "维护中"],
    [{ status: 500 }, "托凡短信服务暂不可用"],
  ])("shows the service's refusal %o", async (answer, text) => {
    const p = page({ getAppConfig: answer });
    p.send({ type: "tolvane-sms-start", mobile: "13800138000" });
    await settle();
    expect(p.status()).toBe(text);
  });

  it.each([
    ["app://localhost", [[{ type: "tolvane-sms-sent" }, "app://localhost"]]],
    ["null", []],
  ])("sends the code after the captcha and tells only the parent's origin %s", async (origin, posts) => {
    const p = page({
      getAppConfig: { status: 200, result: { captcha_scene_id: "s", captcha_prefix: "p" } },
      sendMobileCode: { status: 200, result: null },
    });
    let options: { captchaVerifyCallback: (proof: string) => Promise<unknown>; region: string; language: string } | undefined;
    Object.defineProperty(p.window, "initAliyunCaptcha", { value: (o: typeof options) => (options = o) });
    p.send({ type: "tolvane-sms-start", mobile: "13800138000" }, p.parent, origin);
    await settle();
    expect(p.status()).toBe("完成安全验证后发送短信");
    expect([options!.region, options!.language]).toEqual(["cn", "cn"]);
    await expect(options!.captchaVerifyCallback("proof")).resolves.toEqual({ captchaResult: true, bizResult: true });
    expect(JSON.parse(p.fetch.mock.calls[1]![1].body as string)).toEqual({ plat_type: "h5", mobile: "13800138000", captchaVerifyParam: "proof" });
    expect(p.parent.postMessage.mock.calls).toEqual(posts);
  });
});
