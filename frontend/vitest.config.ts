import { defineVitestConfig } from "@nuxt/test-utils/config";

// The tests run inside the app's own Nuxt build: its auto-imports, useState and components, on happy-dom.
export default defineVitestConfig({
  test: {
    environment: "nuxt",
    environmentOptions: {
      // Tests reach no network: frames and scripts of other origins are not loaded.
      happyDom: {
        settings: {
          disableIframePageLoading: true,
          disableJavaScriptFileLoading: true,
          disableCSSFileLoading: true,
          handleDisabledFileLoadingAsSuccess: true,
          navigation: { disableMainFrameNavigation: true, disableChildFrameNavigation: true, disableChildPageNavigation: true },
        },
      },
    },
    include: ["tests/**/*.test.ts"],
    // The edition first: modules read it when they load.
    setupFiles: ["tests/edition-setup.ts", "tests/setup.ts"],
  },
});
