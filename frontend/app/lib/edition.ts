import type { Edition } from "../../edition.config";
import type { PageGlobals } from "~/lib/commands";

// The edition's addresses come from the client: the host defines `window.__PELLUM_EDITION__` before any script
// of the page runs, from the same settings (and overrides) that the native side uses. The page still checks
// what it finds: outside the client there is none.
declare global {
  interface Window {
    __PELLUM_EDITION__?: PageGlobals["__PELLUM_EDITION__"];
  }
}

const ORIGINS = ["websiteOrigin", "websiteWwwOrigin"] as const;
const ADDRESSES = ["contactsApiBase", "documentationUrl", "troubleshootingUrl", "supportUrl", "captchaScriptUrl"] as const;

function webAddress(value: unknown): URL | undefined {
  if (typeof value !== "string") return undefined;
  try {
    const url = new URL(value);
    return url.protocol === "https:" || url.protocol === "http:" ? url : undefined;
  } catch {
    return undefined;
  }
}

// The edition that `value` describes, when it has every address in its form (origins without a path, web
// addresses as written); nothing otherwise.
export function readEdition(value: unknown): Edition | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const fields = value as Record<string, unknown>;
  const edition: Partial<Edition> = {};
  for (const key of ORIGINS) {
    if (webAddress(fields[key])?.origin !== fields[key]) return undefined;
    edition[key] = fields[key] as string;
  }
  for (const key of ADDRESSES) {
    if (!webAddress(fields[key])) return undefined;
    edition[key] = fields[key] as string;
  }
  return Object.freeze(edition as Edition);
}

// Outside the client (a page opened by itself, a test that gives none) there is no edition. Its addresses are
// then of a domain that never resolves: nothing reaches the edition's services, each service simply fails as
// unreachable, and nothing falls back to addresses of the build.
export const NO_EDITION: Edition = Object.freeze({
  websiteOrigin: "https://edition.invalid",
  websiteWwwOrigin: "https://edition.invalid",
  contactsApiBase: "https://edition.invalid/tq_api/",
  documentationUrl: "https://edition.invalid/",
  troubleshootingUrl: "https://edition.invalid/",
  supportUrl: "https://edition.invalid/",
  captchaScriptUrl: "https://edition.invalid/",
});

function pageEdition(): Edition {
  const given = typeof window === "undefined" ? undefined : window.__PELLUM_EDITION__;
  const edition = readEdition(given);
  if (edition) return edition;
  console.error(given === undefined ? "the client gave no edition" : "the client's edition is not valid", given);
  return NO_EDITION;
}

// Read once, when the UI loads: the host's values never change under a page.
export const EDITION: Edition = pageEdition();
