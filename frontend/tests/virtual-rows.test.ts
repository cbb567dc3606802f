import { afterEach, describe, expect, it, vi } from "vitest";
import LibrarySearch from "~/components/LibrarySearch.vue";
import { flush, installFakeBackend } from "./fake-backend";
import { mountAt } from "./helpers";
import { layOut, ROW_LAYOUT } from "./row-layout";

const { BOX, PITCH } = ROW_LAYOUT;

const mounted: { unmount(): void }[] = [];
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount();
  vi.restoreAllMocks();
});

const games = Array.from({ length: 5000 }, (_, i) => ({ id: `g${i}`, mName: `Game ${i}`, type: "Game", mIconObjectId: `icon-${i}`, mBannerObjectId: "" }));

async function libraryOf(count: number) {
  const library = games.slice(0, count);
  const backend = installFakeBackend({
    fetch_library: () => ({ library, collections: [], other: [], missing: [] }),
    fetch_game: ({ gameId }) => ({ game: library.find((g) => g.id === gameId), status: [{ type: "Remote" }, null], version: null }),
  });
  layOut();
  const { wrapper } = await mountAt(LibrarySearch, "/library");
  mounted.push(wrapper);
  await vi.waitFor(() => expect(backend.callsOf("fetch_game")).toHaveLength(count), { timeout: 10000 });
  await flush();
  return { wrapper, backend };
}

const shownIds = (wrapper: Awaited<ReturnType<typeof libraryOf>>["wrapper"]) =>
  wrapper.findAll("a[href^='/library/']").map((link) => link.attributes("href")!.slice("/library/".length));

describe("a library of thousands", () => {
  it("makes only the rows in and near view, padded to the height of all, and loads every status in turn", async () => {
    const { wrapper, backend } = await libraryOf(5000);
    expect(backend.callsOf("fetch_game").map((args) => args.gameId)).toEqual(games.map((g) => g.id));
    const shown = shownIds(wrapper);
    expect(shown.length).toBeGreaterThanOrEqual(Math.ceil(BOX / PITCH));
    expect(shown.length).toBeLessThan(40);
    expect(shown[0]).toBe("g0");
    const list = wrapper.find<HTMLElement>("[data-rows=library]").element;
    expect(parseFloat(list.style.paddingTop)).toBe(0);
    expect(parseFloat(list.style.paddingBottom)).toBe((5000 - shown.length) * PITCH);
  });

  it("makes the rows that a scroll brings into view, and only those", async () => {
    const { wrapper } = await libraryOf(5000);
    const box = wrapper.find<HTMLElement>(".overflow-y-auto").element;
    box.scrollTop = 40 + 2500 * PITCH;
    box.dispatchEvent(new Event("scroll"));
    await flush();
    const shown = shownIds(wrapper).map((id) => Number(id.slice(1)));
    expect(shown).toContain(2500);
    expect(shown).toContain(2500 + Math.floor(BOX / PITCH) - 1);
    expect(shown.length).toBeLessThan(50);
    expect(Math.min(...shown)).toBeGreaterThan(2450);
    const list = wrapper.find<HTMLElement>("[data-rows=library]").element;
    expect(parseFloat(list.style.paddingTop)).toBe(Math.min(...shown) * PITCH);
    expect(parseFloat(list.style.paddingTop) + shown.length * PITCH + parseFloat(list.style.paddingBottom)).toBe(5000 * PITCH);
  });

  it("searches all games, not only those made", async () => {
    const { wrapper } = await libraryOf(5000);
    await wrapper.find("input[type=search]").setValue("game 4999");
    await flush();
    expect(shownIds(wrapper)).toEqual(["g4999"]);
  });

  it("shows a short library whole", async () => {
    const { wrapper } = await libraryOf(5);
    expect(shownIds(wrapper)).toEqual(["g0", "g1", "g2", "g3", "g4"]);
    expect(wrapper.find<HTMLElement>("[data-rows=library]").element.style.paddingBottom).toBe("0px");
  });
});
