import { afterEach } from "vitest";
import { clearNuxtState } from "#imports";

// Every test starts as a window load does: with none of the app's state. Nothing of the app is imported
// here: Nuxt's test environment starts after this file and loads the app's modules afresh, so a module
// imported here would be another instance than the tests'.
afterEach(() => {
  clearNuxtState();
  delete window.__TAURI_INTERNALS__;
});
