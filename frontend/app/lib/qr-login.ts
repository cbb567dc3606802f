import QRCode from "qrcode";

export type QrState = "loading" | "pending" | "scanned" | "confirming" | "expired" | "failed";

export interface QrPair {
  qr_code: string;
  poll_token: string;
}

export interface QrLoginHooks {
  // A request to the messaging service: resolves with its result, rejects with an Error whose message is shown.
  post(name: string, fields: Record<string, unknown>): Promise<Record<string, unknown>>;
  // The client's sign-in with the confirmed token; rejects with the command's error text.
  signIn(loginToken: string): Promise<unknown>;
  // The image of the QR code for a text.
  render(text: string): Promise<string> | string;
  // The text the code carries.
  qrText(qrCode: string): string;
  // Called with true while the client signs in, false afterwards.
  busy(value: boolean): void;
  // The view's state changed.
  changed(): void;
}

const POLL_INTERVAL_MS = 2000;
const POLL_RETRIES = 2;

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The QR sign-in: show a code, poll its status every two seconds, sign in once the phone confirms. Every
// answer of an earlier attempt is dropped through the generation counter.
export class QrLogin {
  state: QrState = "loading";
  image = "";
  failure = "";
  private generation = 0;
  private pair: QrPair | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly hooks: QrLoginHooks) {}

  private set(state: QrState, clearImage = false) {
    this.state = state;
    if (clearImage) this.image = "";
    this.hooks.changed();
  }

  private clearTimer() {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private cancel(pair: QrPair | null) {
    if (!pair) return;
    this.hooks.post("qrLoginCancel", { qr_code: pair.qr_code, poll_token: pair.poll_token }).catch(() => {});
  }

  private forgetPair() {
    this.cancel(this.pair);
    this.pair = null;
  }

  async start(): Promise<void> {
    const generation = ++this.generation;
    this.clearTimer();
    this.forgetPair();
    this.set("loading", true);
    try {
      const result = await this.hooks.post("qrLoginCreate", {});
      const qrCode = result.qr_code;
      const pollToken = result.poll_token;
      if (typeof qrCode !== "string" || !qrCode || typeof pollToken !== "string" || !pollToken) {
        throw new Error("未取得二维码，请刷新");
      }
      const pair = { qr_code: qrCode, poll_token: pollToken };
      if (generation !== this.generation) {
        this.cancel(pair);
        return;
      }
      this.pair = pair;
      const image = await this.hooks.render(this.hooks.qrText(qrCode));
      if (generation !== this.generation) return;
      this.image = image;
      this.set("pending");
      // Polling shows its own failure.
      void this.poll(generation, pair, 0);
    } catch (error) {
      if (generation === this.generation) this.fail(error);
    }
  }

  private schedule(generation: number, pair: QrPair, retries: number) {
    this.clearTimer();
    this.timer = setTimeout(() => void this.poll(generation, pair, retries), POLL_INTERVAL_MS);
  }

  private async poll(generation: number, pair: QrPair, retries: number): Promise<void> {
    if (generation !== this.generation) return;
    try {
      const result = await this.hooks.post("qrLoginStatus", { qr_code: pair.qr_code, poll_token: pair.poll_token });
      if (generation !== this.generation) return;
      const status = result.status;
      if (status === "confirmed") {
        this.pair = null;
        const token = result.login_token;
        if (typeof token !== "string" || !token) {
          this.fail(new Error("确认结果缺少登录凭据，请重新扫码"));
          return;
        }
        this.set("confirming", true);
        this.hooks.busy(true);
        try {
          await this.hooks.signIn(token);
        } catch (error) {
          if (generation === this.generation) this.fail(error);
        } finally {
          this.hooks.busy(false);
        }
      } else if (status === "expired" || status === "cancelled") {
        this.pair = null;
        this.set("expired", true);
      } else if (status === "pending" || status === "scanned") {
        this.set(status);
        this.schedule(generation, pair, 0);
      } else {
        throw new Error("二维码状态异常，请刷新");
      }
    } catch (error) {
      if (generation !== this.generation) return;
      if (this.pair && retries < POLL_RETRIES) this.schedule(generation, pair, retries + 1);
      else this.fail(error);
    }
  }

  private fail(error: unknown) {
    this.failure = message(error);
    this.forgetPair();
    this.set("failed", true);
  }

  stop(): void {
    this.generation++;
    this.clearTimer();
    this.forgetPair();
  }
}

// Posts to the messaging service as the QR sign-in needs: JSON both ways, no cookies, no cache, no redirects,
// ten seconds at most.
export function messagingPost(base: string, timeoutMs: number, unreachable: string, failed: string) {
  return async (name: string, fields: Record<string, unknown>): Promise<Record<string, unknown>> => {
    let response: Response;
    try {
      response = await fetch(base + name, {
        method: "POST",
        credentials: "omit",
        cache: "no-store",
        redirect: "error",
        referrerPolicy: "no-referrer",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ ...fields, plat_type: "h5" }),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch {
      throw new Error(unreachable);
    }
    if (!response.ok) throw new Error(unreachable);
    let json: { status?: unknown; message?: unknown; result?: unknown };
    try {
      json = await response.json();
    } catch {
      throw new Error(failed);
    }
    if (json?.status !== 200) {
      throw new Error(typeof json?.message === "string" && json.message ? json.message : failed);
    }
    return (json.result && typeof json.result === "object" ? json.result : {}) as Record<string, unknown>;
  };
}

// The code as an image: error correction M, byte mode over the text's UTF-8, the smallest version that holds
// it, 5-pixel modules and a quiet zone of 20 pixels, drawn here as SVG.
export function qrImage(text: string): string {
  const bytes = new TextEncoder().encode(text);
  const code = QRCode.create([{ data: bytes, mode: "byte" }], { errorCorrectionLevel: "M" });
  const size = code.modules.size;
  const quiet = 4;
  let path = "";
  for (let row = 0; row < size; row++) {
    for (let column = 0; column < size; column++) {
      if (code.modules.get(row, column)) path += `M${column + quiet} ${row + quiet}h1v1h-1z`;
    }
  }
  const total = size + 2 * quiet;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${total * 5}" height="${total * 5}" viewBox="0 0 ${total} ${total}" shape-rendering="crispEdges">` +
    `<rect width="${total}" height="${total}" fill="#fff"/><path d="${path}" fill="#000"/></svg>`;
  return "data:image/svg+xml;base64," + btoa(svg);
}

export function qrLoginText(wwwOrigin: string, qrCode: string): string {
  const url = new URL("/qr-login", wwwOrigin);
  url.searchParams.set("code", qrCode);
  return url.href;
}
