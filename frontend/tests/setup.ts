import { afterEach, vi } from "vitest";
import { defineComponent, h, Suspense, type Component, type PropType } from "vue";
import { RouterView, type RouteLocationNormalizedLoaded } from "vue-router";
import { config } from "@vue/test-utils";
import { resetSharedState } from "~/lib/state";
import { resetGameCache } from "~/composables/game";
import { resetDownloadSubscription } from "~/lib/downloads";
import { resetStartup } from "~/lib/startup";

// Nuxt's page macro has no meaning outside a Nuxt build.
vi.stubGlobal("definePageMeta", () => {});

// Nuxt's nested page component, which a Nuxt build resolves by itself: the child route's page inside
// Suspense, keyed as the shell asks.
config.global.components.NuxtPage = defineComponent({
  props: { pageKey: Function as PropType<(route: RouteLocationNormalizedLoaded) => string> },
  setup(props) {
    return () =>
      h(RouterView, null, {
        default: ({ Component, route }: { Component?: Component; route: RouteLocationNormalizedLoaded }) =>
          Component && h(Suspense, null, { default: () => h(Component, { key: props.pageKey?.(route) }) }),
      });
  },
});

afterEach(() => {
  resetSharedState();
  resetGameCache();
  resetDownloadSubscription();
  resetStartup();
  delete window.__TAURI_INTERNALS__;
});
