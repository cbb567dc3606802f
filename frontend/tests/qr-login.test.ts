import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import QRCode from "qrcode";
import { messagingPost, QrLogin, qrImage, qrLoginText, type QrLoginHooks } from "~/lib/qr-login";

type Reply = Record<string, unknown> | Error | Promise<Record<string, unknown>>;

// A messaging service that answers each request from a queue per endpoint.
function service() {
  const replies: Record<string, Reply[]> = { qrLoginCreate: [], qrLoginStatus: [], qrLoginCancel: [] };
  const requests: [string, Record<string, unknown>][] = [];
  const signIns: string[] = [];
  const busy: boolean[] = [];
  let signInError: unknown;
  const hooks: QrLoginHooks = {
    post: async (name, fields) => {
      requests.push([name, fields]);
      const reply = replies[name]!.shift() ?? {};
      if (reply instanceof Error) throw reply;
      return reply;
    },
    signIn: async (token) => {
      signIns.push(token);
      if (signInError) throw signInError;
    },
    render: (text) => `image of ${text}`,
    qrText: (code) => `https://www.site.test/qr-login?code=${code}`,
    busy: (value) => busy.push(value),
    changed: () => {},
  };
  return {
    replies,
    requests,
    signIns,
    busy,
    hooks,
    failSignIn: (error: unknown) => (signInError = error),
    named: (name: string) => requests.filter(([n]) => n === name).map(([, fields]) => fields),
  };
}

const pair = (n: number) => ({ qr_code: `code${n}`, poll_token: `token${n}` });

describe("QR sign-in", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows the code, follows the phone and signs in", async () => {
    const s = service();
    s.replies.qrLoginCreate!.push(pair(1));
    s.replies.qrLoginStatus!.push({ status: "pending" }, { status: "scanned" }, { status: "confirmed", login_token: "T" });
    const login = new QrLogin(s.hooks);
    await login.start();
    expect([login.state, login.image]).toEqual(["pending", "image of https://www.site.test/qr-login?code=code1"]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(login.state).toBe("scanned");
    await vi.advanceTimersByTimeAsync(2000);
    expect([login.state, login.image]).toEqual(["confirming", ""]);
    expect(s.signIns).toEqual(["T"]);
    expect(s.busy).toEqual([true, false]);
    expect(s.named("qrLoginStatus")).toEqual([pair(1), pair(1), pair(1)]);
    expect(s.named("qrLoginCancel")).toEqual([]);
  });

  it("cancels the late pair of a create that a refresh overtook", async () => {
    const s = service();
    let answer!: (value: Record<string, unknown>) => void;
    s.replies.qrLoginCreate!.push(new Promise((resolve) => (answer = resolve)), pair(2));
    const login = new QrLogin(s.hooks);
    const first = login.start();
    await login.start();
    answer(pair(1));
    await first;
    expect(login.image).toContain("code2");
    expect(s.named("qrLoginCancel")).toEqual([pair(1)]);
    login.stop();
    expect(s.named("qrLoginCancel")).toEqual([pair(1), pair(2)]);
  });

  it("survives two failed polls but not three", async () => {
    const s = service();
    s.replies.qrLoginCreate!.push(pair(1));
    s.replies.qrLoginStatus!.push(new Error("a"), new Error("b"), { status: "pending" }, new Error("c"), new Error("d"), { status: "bogus" });
    const login = new QrLogin(s.hooks);
    await login.start();
    await vi.advanceTimersByTimeAsync(4000);
    expect(login.state).toBe("pending");
    await vi.advanceTimersByTimeAsync(6000);
    expect([login.state, login.failure, login.image]).toEqual(["failed", "二维码状态异常，请刷新", ""]);
    expect(s.named("qrLoginStatus")).toHaveLength(6);
    expect(s.named("qrLoginCancel")).toEqual([pair(1)]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(s.named("qrLoginStatus")).toHaveLength(6);
  });

  it.each([
    ["a confirmation without a token", { status: "confirmed" }, "确认结果缺少登录凭据，请重新扫码", 0],
    ["an expired code", { status: "expired" }, "", 0],
    ["a cancelled code", { status: "cancelled" }, "", 0],
  ])("handles %s", async (_name, reply, failure, signIns) => {
    const s = service();
    s.replies.qrLoginCreate!.push(pair(1));
    s.replies.qrLoginStatus!.push(reply);
    const login = new QrLogin(s.hooks);
    await login.start();
    await vi.runAllTimersAsync();
    expect(login.state).toBe(failure ? "failed" : "expired");
    expect(login.failure).toBe(failure);
    expect(s.signIns).toHaveLength(signIns);
    expect(s.named("qrLoginCancel")).toEqual([]);
  });

  it("fails with the sign-in command's error", async () => {
    const s = service();
    s.failSignIn("登录失败");
    s.replies.qrLoginCreate!.push(pair(1));
    s.replies.qrLoginStatus!.push({ status: "confirmed", login_token: "T" });
    const login = new QrLogin(s.hooks);
    await login.start();
    await vi.runAllTimersAsync();
    expect([login.state, login.failure]).toEqual(["failed", "登录失败"]);
    expect(s.busy).toEqual([true, false]);
  });

  it("fails without a code in the answer", async () => {
    const s = service();
    s.replies.qrLoginCreate!.push({ qr_code: "x" });
    const login = new QrLogin(s.hooks);
    await login.start();
    expect([login.state, login.failure]).toEqual(["failed", "未取得二维码，请刷新"]);
  });
});

describe("messaging service requests", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["a success", new Response('{"status":200,"result":{"a":1}}'), { a: 1 }],
    ["no result", new Response('{"status":200}'), {}],
    ["a refusal with a message", new Response('{"status":401,"message":"过期"}'), new Error("过期")],
    ["a refusal without one", new Response('{"status":500}'), new Error("扫码请求失败")],
    ["an HTTP failure", new Response("", { status: 502 }), new Error("暂时无法连接托凡扫码服务")],
    ["no connection", new TypeError("failed"), new Error("暂时无法连接托凡扫码服务")],
  ])("%s", async (_name, answer, expected) => {
    const fetch = vi.fn(async () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    vi.stubGlobal("fetch", fetch);
    const post = messagingPost("https://contacts.test/tq_api/", 10_000, "暂时无法连接托凡扫码服务", "扫码请求失败");
    const result = post("qrLoginStatus", { qr_code: "c" });
    if (expected instanceof Error) await expect(result).rejects.toEqual(expected);
    else await expect(result).resolves.toEqual(expected);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("https://contacts.test/tq_api/qrLoginStatus");
    expect(init).toMatchObject({ method: "POST", credentials: "omit", cache: "no-store", redirect: "error" });
    expect(JSON.parse(init.body as string)).toEqual({ qr_code: "c", plat_type: "h5" });
    expect(init.headers).toEqual({ "Content-Type": "application/json" });
  });
});

describe("the QR image", () => {
  it("encodes the sign-in address in byte mode at level M with a 20-pixel quiet zone", () => {
    const text = qrLoginText("https://www.site.test", "a b&c");
    expect(text).toBe("https://www.site.test/qr-login?code=a+b%26c");
    const bytes = new TextEncoder().encode(text);
    const code = QRCode.create([{ data: bytes, mode: "byte" }], { errorCorrectionLevel: "M" });
    const svg = atob(qrImage(text).slice("data:image/svg+xml;base64,".length));
    const pixels = (code.modules.size + 8) * 5;
    expect(svg).toContain(`width="${pixels}" height="${pixels}"`);
    expect(svg.match(/h1v1h-1z/g)).toHaveLength(code.modules.data.filter(Boolean).length);
    // 45 bytes: more than version 3 holds at level M (42), so the smallest is 4.
    expect(code.version).toBe(4);
  });
});
