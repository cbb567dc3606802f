import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import { ROUTES } from "./app/lib/routes";
import { smsPageSettings } from "./edition.config";

// The stand-alone SMS verification page, with the addresses of the website's side written in. The UI itself
// carries none: the client hands them to the page at start.
function smsPage(): string {
  const settings = smsPageSettings(process.env);
  return readFileSync(new URL("./sms/tolvane-sms.html", import.meta.url), "utf8")
    .replace("__SERVICE__", JSON.stringify(settings.CONTACTS_API_BASE))
    .replace("__CAPTCHA_SCRIPT__", JSON.stringify(settings.PELLUM_CAPTCHA_SCRIPT_URL));
}

// The UI is served from the executable's own asset table under /main/ and only ever rendered in the webview:
// every route is a prerendered client-side shell.
export default defineNuxtConfig({
  compatibilityDate: "2025-07-15",
  ssr: false,
  telemetry: false,
  devtools: { enabled: false },
  modules: ["@nuxt/eslint"],
  app: {
    baseURL: "/main/",
    buildAssetsDir: "/_nuxt/",
    head: {
      title: "托凡app",
      htmlAttrs: { lang: "zh-CN" },
      meta: [{ name: "referrer", content: "no-referrer" }],
    },
  },
  // The type check covers the tests, the build's own config files and the host's bridge script too.
  typescript: {
    tsConfig: { include: ["../tests/**/*", "../../framework/gtk/bridge.js"] },
    nodeTsConfig: { include: ["../vitest.config.ts", "../edition.config.ts"] },
  },
  css: ["~/assets/css/main.css"],
  vite: {
    plugins: [tailwindcss()],
  },
  hooks: {
    "nitro:build:public-assets"(nitro) {
      writeFileSync(join(nitro.options.output.publicDir, "tolvane-sms.html"), smsPage());
    },
  },
  nitro: {
    prerender: { routes: ROUTES, crawlLinks: false, failOnError: true },
  },
});
