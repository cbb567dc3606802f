import { EDITION } from "~/lib/edition";

// The image of an avatar: its own address when that is, relative to the edition's website, a secure web
// address; else the server object; else none.
export function avatarUrl(avatar: string | null | undefined, objectId: string | null | undefined, object: (id: string) => string): string {
  const text = (avatar ?? "").trim();
  if (text) {
    try {
      const url = new URL(text, EDITION.websiteOrigin);
      if (url.protocol === "https:") return url.href;
    } catch {
      // Not an address: fall back to the object.
    }
  }
  if (objectId) return object(objectId);
  return "";
}
