import { markRaw, ref, shallowRef, type Ref } from "vue";
import { invoke, listen } from "~/lib/bridge";
import { gameUpdateEventName } from "~/lib/events";
import type { Game, GameStatus, GameStatusPair, GameVersion } from "~/lib/types";

// The status a page shows: what is happening now if anything, else what is stored.
export function resolveGameStatus(pair: GameStatusPair): GameStatus {
  if (pair[1]) return pair[1];
  if (pair[0]) return pair[0];
  throw new Error("No game status: " + JSON.stringify(pair));
}

interface CachedGame {
  game: Game;
  version: Ref<GameVersion | null>;
}

// Both alive for the window's life; a status entry owns the one subscription to its game's events. Kept raw in
// the app's state so that the entries' refs stay refs.
const useGameCache = () =>
  useState("game-cache", () =>
    markRaw({ games: new Map<string, CachedGame>(), statuses: new Map<string, Ref<GameStatus>>() }),
  );

export interface UsedGame {
  game: Game;
  version: Ref<GameVersion | null>;
  status: Ref<GameStatus>;
}

export async function useGame(gameId: string): Promise<UsedGame> {
  const { games, statuses } = useGameCache().value;
  let cached = games.get(gameId);
  if (!cached) {
    const answer = await invoke("fetch_game", { gameId });
    // Another first call may have finished meanwhile: keep its entries so that the status and its
    // subscription exist once.
    cached = games.get(gameId);
    if (!cached) {
      cached = { game: answer.game, version: shallowRef(answer.version) };
      games.set(gameId, cached);
    }
    if (!statuses.has(gameId)) {
      const status = ref(resolveGameStatus(answer.status)) as Ref<GameStatus>;
      statuses.set(gameId, status);
      const version = cached.version;
      listen(gameUpdateEventName(gameId), ({ payload }) => {
        status.value = resolveGameStatus(payload.status);
        if (payload.version) version.value = payload.version;
      }).catch((error: unknown) => console.error("failed to follow game", gameId, error));
    }
  }
  return { game: cached.game, version: cached.version, status: statuses.get(gameId)! };
}
