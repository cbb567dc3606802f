// Mounts a page or component the way the app shows it: inside a router (memory history) and a Suspense
// boundary, so that set-up functions with a top-level await finish before the test looks.
import { defineComponent, h, Suspense, type Component } from "vue";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { mount, type VueWrapper } from "@vue/test-utils";
import { flush } from "./fake-backend";

const Blank = defineComponent({ render: () => h("div") });

export interface Mounted {
  wrapper: VueWrapper;
  router: Router;
}

export async function mountPage(
  component: Component,
  options: { path?: string; props?: Record<string, unknown>; routePattern?: string } = {},
): Promise<Mounted> {
  const path = options.path ?? "/";
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: options.routePattern ?? path, component: Blank },
      { path: "/:rest(.*)*", component: Blank },
    ],
  });
  await router.push(path);
  await router.isReady();
  const Host = defineComponent({
    render: () => h(Suspense, null, { default: () => h(component, options.props ?? {}) }),
  });
  const wrapper = mount(Host, { global: { plugins: [router] }, attachTo: document.body });
  await flush();
  return { wrapper, router };
}
