import { describe, expect, it } from "vitest";
import { ROUTES } from "~/lib/routes";

// The route of a page file as Nuxt names it: "index" is its folder's own page. A page with a parameter
// ("[id]") has no one path to prerender: the shell of "/" answers it.
function staticRoute(file: string): string | undefined {
  const path = file
    .replace(/^.*\/pages/, "")
    .replace(/\.vue$/, "")
    .replace(/(^|\/)index$/, "");
  return path.includes("[") ? undefined : path || "/";
}

describe("the prerendered routes", () => {
  it("are the route of every page, each once", () => {
    const pages = Object.keys(import.meta.glob("../app/pages/**/*.vue"));
    const routes = new Set(pages.map(staticRoute).filter((route) => route !== undefined));
    expect(routes.size).toBeGreaterThan(1);
    expect([...ROUTES].sort()).toEqual([...routes].sort());
  });
});
