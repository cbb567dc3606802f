// The addresses of this edition, fixed when the UI is built. Each can be overridden by an environment variable
// of the same name at build time; the tests use TEST_EDITION, which points at nothing real.
export interface Edition {
  // The edition's website: its SMS verification page and the base of relative avatar paths.
  websiteOrigin: string;
  // The website's www host, which the sign-in QR code points at.
  websiteWwwOrigin: string;
  // The contacts and messaging service's API base, ending with "tq_api/".
  contactsApiBase: string;
  // Where the error pages send users for help.
  documentationUrl: string;
  troubleshootingUrl: string;
  supportUrl: string;
  // The slider-captcha service's script, which the stand-alone SMS page embeds.
  captchaScriptUrl: string;
}

export const DEFAULT_EDITION: Edition = {
  websiteOrigin: "https://tolvane.com",
  websiteWwwOrigin: "https://www.tolvane.com",
  contactsApiBase: "https://contacts.tolvane.com/tq_api/",
  documentationUrl: "https://docs.tolvane.com/pellum/",
  troubleshootingUrl: "https://docs.tolvane.com/pellum/troubleshooting",
  supportUrl: "https://support.tolvane.com/chat",
  captchaScriptUrl: "https://o.alicdn.com/captcha-frontend/aliyunCaptcha/AliyunCaptcha.js",
};

export const TEST_EDITION: Edition = {
  websiteOrigin: "https://site.test",
  websiteWwwOrigin: "https://www.site.test",
  contactsApiBase: "https://contacts.test/tq_api/",
  documentationUrl: "https://docs.test/",
  troubleshootingUrl: "https://docs.test/troubleshooting",
  supportUrl: "https://support.test/chat",
  captchaScriptUrl: "https://captcha.test/captcha.js",
};

const ENVIRONMENT_NAMES: Record<keyof Edition, string> = {
  websiteOrigin: "PELLUM_WEBSITE_ORIGIN",
  websiteWwwOrigin: "PELLUM_WEBSITE_WWW_ORIGIN",
  contactsApiBase: "PELLUM_CONTACTS_API_BASE",
  documentationUrl: "PELLUM_DOCUMENTATION_URL",
  troubleshootingUrl: "PELLUM_TROUBLESHOOTING_URL",
  supportUrl: "PELLUM_SUPPORT_URL",
  captchaScriptUrl: "PELLUM_CAPTCHA_SCRIPT_URL",
};

export function editionFromEnvironment(environment: Record<string, string | undefined>): Edition {
  const edition = { ...DEFAULT_EDITION };
  for (const key of Object.keys(ENVIRONMENT_NAMES) as (keyof Edition)[]) {
    const value = environment[ENVIRONMENT_NAMES[key]];
    if (value) edition[key] = value;
  }
  return edition;
}
