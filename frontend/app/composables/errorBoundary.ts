import { getCurrentInstance, onErrorCaptured, shallowRef } from "vue";

interface Hooks {
  callHook(name: string): unknown;
}

// Catches what the component's descendants throw while they set up or render; the component shows the
// failure instead of them. The page that failed never ends its load by itself, so the boundary ends it:
// the page-loading bar would stay on screen otherwise.
export function useErrorBoundary() {
  const failure = shallowRef<unknown>();
  const nuxt = getCurrentInstance()?.appContext.config.globalProperties.$nuxt as Hooks | undefined;
  onErrorCaptured((error) => {
    failure.value = error;
    void nuxt?.callHook("page:loading:end");
    return false;
  });
  return failure;
}
