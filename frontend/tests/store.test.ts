import { describe, expect, it } from "vitest";
import { isRemoteStatus, isStoreOrigin, readStoreMessage, replyTarget, storeFrameUrl } from "../app/lib/storeFrame";

const ID = "0b6f3c7e-1d2a-4f5b-8c9d-0123456789ab";

describe("store frame URL", () => {
  it("loads the store, or the encoded game's store page", () => {
    expect(storeFrameUrl("server://localhost/__store__", "__store__")).toBe("server://localhost/store");
    expect(storeFrameUrl("server://localhost/__store__", "__store__", ID)).toBe(`server://localhost/store/${ID}`);
    expect(storeFrameUrl("server://localhost/__store__", "__store__", "a b/c")).toBe(
      "server://localhost/store/a%20b%2Fc",
    );
  });
});

describe("store message filter", () => {
  it.each([
    ["the server scheme's host", "server://localhost/store", "server://localhost", true],
    ["another host of the server scheme", "server://localhost/store", "server://other", false],
    ["the app origin", "server://localhost/store", "app://localhost", false],
    // A server URL's WHATWG origin is opaque, so an opaque sender equals it.
    ["an opaque origin", "server://localhost/store", "null", true],
    ["an http frame's own origin", "http://127.0.0.1:8080/store", "http://127.0.0.1:8080", true],
    ["another port", "http://127.0.0.1:8080/store", "http://127.0.0.1:8081", false],
    ["an opaque origin to an http frame", "http://127.0.0.1:8080/store", "null", false],
  ])("origin: %s", (_name, frame, origin, accepted) => {
    expect(isStoreOrigin(frame, origin)).toBe(accepted);
  });

  it.each([
    ["a status question", { type: "tolvane-store-status", id: ID }, { type: "tolvane-store-status", id: ID }],
    ["an open request", { type: "tolvane-store-open", id: ID }, { type: "tolvane-store-open", id: ID }],
    [
      "an upper-case id",
      { type: "tolvane-store-open", id: ID.toUpperCase() },
      { type: "tolvane-store-open", id: ID.toUpperCase() },
    ],
    ["35 characters", { type: "tolvane-store-open", id: ID.slice(1) }, null],
    ["37 characters", { type: "tolvane-store-open", id: `${ID}0` }, null],
    ["a character other than hex or -", { type: "tolvane-store-open", id: `${ID.slice(1)}g` }, null],
    ["a number id", { type: "tolvane-store-open", id: 12 }, null],
    ["another type", { type: "tolvane-store-close", id: ID }, null],
    ["no data", undefined, null],
    ["text data", "tolvane-store-open", null],
  ])("data: %s", (_name, data, message) => {
    expect(readStoreMessage(data)).toEqual(message);
  });

  it("replies to the asking origin, or to any when it is opaque", () => {
    expect(replyTarget("server://localhost")).toBe("server://localhost");
    expect(replyTarget("null")).toBe("*");
  });
});

describe("remote answer", () => {
  it.each<[string, [{ type: string } | null, { type: string } | null], boolean]>([
    ["never seen", [null, null], true],
    ["remote", [{ type: "Remote" }, null], true],
    ["first download", [{ type: "Remote" }, { type: "Downloading" }], false],
    ["first download, nothing stored", [null, { type: "Downloading" }], false],
    ["installed", [{ type: "Installed" }, null], false],
  ])("%s", (_name, pair, remote) => {
    expect(isRemoteStatus(pair)).toBe(remote);
  });
});
