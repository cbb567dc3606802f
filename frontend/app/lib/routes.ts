import type { RouteLocationNormalizedLoaded } from "vue-router";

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

// The page of one game. The id is the server's and may hold anything: as one encoded path segment it can
// neither reach into another route ("/", "..") nor end the path ("?", "#").
export const gamePagePath = (id: string) => "/library/" + encodeURIComponent(id);

// The game id of a path under the library, decoded again; empty at the library's own page.
export function gameIdOfPath(path: string): string {
  const segment = path.slice("/library/".length);
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

// The child page of a shell is made anew for every distinct full path. One function for the shell's life:
// the nested page component starts a page load whenever its key function changes.
export const keyByFullPath = (route: RouteLocationNormalizedLoaded) => route.fullPath;
