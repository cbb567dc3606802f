// Mounting pages and components the way the app shows them: with a router over every route, inside Suspense
// for components whose set-up awaits.
import { defineComponent, h, Suspense, type Component } from "vue";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { mount } from "@vue/test-utils";
import { ROUTES } from "~/lib/routes";
import { flush } from "./fake-backend";

const Blank = defineComponent({ render: () => h("div") });

export function testRouter(children: Record<string, Component> = {}): Router {
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      ...ROUTES.filter((path) => path !== "/library").map((path) => ({ path, component: children[path] ?? Blank })),
      {
        path: "/library",
        component: children["/library"] ?? Blank,
        children: [
          { path: "", component: children["/library/"] ?? Blank },
          { path: ":id", component: children["/library/:id"] ?? Blank },
        ],
      },
      { path: "/:rest(.*)*", component: Blank },
    ],
  });
}

export async function mountAt(component: Component, path: string, options: { props?: Record<string, unknown>; router?: Router } = {}) {
  const router = options.router ?? testRouter();
  await router.push(path);
  await router.isReady();
  const wrapper = mount(
    defineComponent({ render: () => h(Suspense, null, { default: () => h(component, options.props ?? {}) }) }),
    { global: { plugins: [router] }, attachTo: document.body },
  );
  await flush();
  return { wrapper, router };
}
