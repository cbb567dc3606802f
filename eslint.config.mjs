// @ts-check
// The bridge's page script (framework/gtk/bridge.js), under the web UI's rules; the UI's own files have theirs
// in frontend/.
import ui from "./frontend/eslint.config.mjs";

export default [{ ignores: ["**/*", "!framework/", "!framework/gtk/", "!framework/gtk/bridge.js"] }, ...(await ui)];
