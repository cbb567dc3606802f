import { afterEach } from "vitest";
import { clearNuxtState } from "#imports";

// Every test starts as a window load does: with none of the app's state.
afterEach(() => {
  clearNuxtState();
  delete window.__TAURI_INTERNALS__;
});
