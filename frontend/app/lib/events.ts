// The name of the event that announces changes of one game: "update_game/" and the id, each byte outside ASCII
// letters, digits and the kept marks written as ":" and two upper-case hex digits; ":" itself is escaped, so two
// ids never share a name. The native side escapes event names the same way (framework/event.h); the two must
// agree.
const KEPT_MARKS = "-/_";

export function escapeEventName(text: string): string {
  let out = "";
  for (const byte of new TextEncoder().encode(text)) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9]/.test(c) || (byte < 0x80 && KEPT_MARKS.includes(c))) out += c;
    else out += ":" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

export function gameUpdateEventName(gameId: string): `update_game/${string}` {
  return `update_game/${escapeEventName(gameId)}`;
}
