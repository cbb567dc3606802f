// The SMS sign-in's small rules, kept apart from the form so that they can be tested as tables.

export const MOBILE_PATTERN = /^1\d{10}$/;

export const SMS_FRAME_PATH = "/game-portal/sms-verify-v1.html";

export function codeButtonLabel(countdown: number, frameOpen: boolean): string {
  if (countdown > 0) return `${countdown} 秒后重发`;
  if (frameOpen) return "关闭验证";
  return "获取验证码";
}

// Only the verification frame itself, loaded from the edition's website, may say that the code was sent.
export function isSmsSentMessage(
  event: { origin: string; source: unknown; data: unknown },
  websiteOrigin: string,
  frame: unknown,
): boolean {
  if (event.origin !== websiteOrigin || !frame || event.source !== frame) return false;
  const data = event.data as { type?: unknown } | null;
  return typeof data === "object" && data !== null && data.type === "tolvane-sms-sent";
}
