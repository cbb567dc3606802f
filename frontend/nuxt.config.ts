import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import { ROUTES } from "./app/lib/routes";
import { editionFromEnvironment } from "./edition.config";

const edition = editionFromEnvironment(process.env);

// The stand-alone SMS verification page, with the edition's addresses written in.
function smsPage(): string {
  return readFileSync(new URL("./sms/tolvane-sms.html", import.meta.url), "utf8")
    .replace("__SERVICE__", JSON.stringify(edition.contactsApiBase))
    .replace("__CAPTCHA_SCRIPT__", JSON.stringify(edition.captchaScriptUrl));
}

// The UI is served from the executable's own asset table under /main/ and only ever rendered in the webview:
// every route is a prerendered client-side shell.
export default defineNuxtConfig({
  compatibilityDate: "2025-07-15",
  ssr: false,
  telemetry: false,
  devtools: { enabled: false },
  app: {
    baseURL: "/main/",
    buildAssetsDir: "/_nuxt/",
    head: {
      title: "托凡app",
      htmlAttrs: { lang: "zh-CN" },
      meta: [{ name: "referrer", content: "no-referrer" }],
    },
  },
  css: ["~/assets/css/main.css"],
  vite: {
    plugins: [tailwindcss()],
    define: { __PELLUM_EDITION__: JSON.stringify(edition) },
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
