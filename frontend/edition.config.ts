import type { Edition } from "./app/lib/commands";

// The edition's addresses that the web UI uses, typed from the client's own record (edition/settings.h). The UI
// takes them from the client at start (the client's settings, see README "Using a real server"):
// app/lib/edition.ts reads what the host puts on the window. websiteOrigin is the edition's website (its SMS
// verification page and the base of relative avatar paths), websiteWwwOrigin its www host (which the sign-in
// QR code points at), contactsApiBase the contacts and messaging service's API base (ending with "tq_api/"),
// the three help addresses are where the error pages send users, and captchaScriptUrl is the slider-captcha
// service's script, which the stand-alone SMS page embeds.
export type { Edition };

// What the tests give the page in place of the host's values: addresses that point at nothing real.
export const TEST_EDITION: Edition = {
  websiteOrigin: "https://site.test",
  websiteWwwOrigin: "https://www.site.test",
  contactsApiBase: "https://contacts.test/tq_api/",
  documentationUrl: "https://docs.test/",
  troubleshootingUrl: "https://docs.test/troubleshooting",
  supportUrl: "https://support.test/chat",
  captchaScriptUrl: "https://captcha.test/captcha.js",
};

// The stand-alone SMS verification page is the edition's website's page, never loaded by the client, so it
// cannot take the client's values: the UI build writes its two addresses in. Each is the client's setting
// of the same name, given to the UI build, else the edition's own value (the client's built-in one).
export const SMS_PAGE_SETTINGS = {
  CONTACTS_API_BASE: "https://contacts.tolvane.com/tq_api/",
  PELLUM_CAPTCHA_SCRIPT_URL: "https://o.alicdn.com/captcha-frontend/aliyunCaptcha/AliyunCaptcha.js",
};

export function smsPageSettings(environment: Record<string, string | undefined>): typeof SMS_PAGE_SETTINGS {
  const settings = { ...SMS_PAGE_SETTINGS };
  for (const name of Object.keys(settings) as (keyof typeof SMS_PAGE_SETTINGS)[]) {
    const value = environment[name];
    if (value) settings[name] = value;
  }
  return settings;
}
