// Every route the UI has; `nuxt generate` writes one HTML shell for each, so a reload of any of them is
// answered from the asset table.
export const ROUTES = [
  "/",
  "/setup",
  "/auth",
  "/auth/code",
  "/auth/processing",
  "/auth/failed",
  "/auth/signedout",
  "/error/serverunavailable",
  "/library",
  "/queue",
  "/quit",
  "/settings",
  "/settings/account",
  "/settings/compat",
  "/settings/debug",
  "/settings/downloads",
  "/settings/interface",
  "/store",
];
