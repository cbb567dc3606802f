import tailwindcss from "@tailwindcss/vite";
import { ROUTES } from "./app/lib/routes";
import { editionFromEnvironment } from "./edition.config";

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
    define: { __PELLUM_EDITION__: JSON.stringify(editionFromEnvironment(process.env)) },
  },
  nitro: {
    prerender: { routes: ROUTES, crawlLinks: false, failOnError: true },
  },
});
