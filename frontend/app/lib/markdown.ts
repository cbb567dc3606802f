import { micromark } from "micromark";

// A game description as HTML. micromark's defaults escape raw HTML and keep link destinations only
// when relative or http(s), irc(s), mailto or xmpp, image sources only when relative or http(s).
export function renderDescription(markdown: string | null | undefined): string {
  return micromark(markdown ?? "");
}

// Where a click on a link of a description goes: a web address to the system's browser, as the window's
// other links to the web do; any other link (relative, emptied, of another scheme) nowhere, so that the
// window keeps the UI as it is. `base` is the address of the page that shows the description.
export function descriptionLinkTarget(href: string | null, base: string): string | null {
  if (href === null) return null;
  let url: URL;
  try {
    url = new URL(href, base);
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
}
