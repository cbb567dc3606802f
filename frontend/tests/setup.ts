import { afterEach, vi } from "vitest";
import { resetSharedState } from "~/lib/state";
import { resetGameCache } from "~/composables/game";
import { resetDownloadSubscription } from "~/lib/downloads";

// Nuxt's page macro has no meaning outside a Nuxt build.
vi.stubGlobal("definePageMeta", () => {});

afterEach(() => {
  resetSharedState();
  resetGameCache();
  resetDownloadSubscription();
  delete window.__TAURI_INTERNALS__;
});
