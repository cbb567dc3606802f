import { micromark } from "micromark";

// A game description as HTML. micromark's defaults escape raw HTML and keep link destinations only
// when relative or http(s), irc(s), mailto or xmpp, image sources only when relative or http(s).
export function renderDescription(markdown: string | null | undefined): string {
  return micromark(markdown ?? "");
}
