import { onErrorCaptured, shallowRef } from "vue";

// Catches what the component's descendants throw while they set up or render; the component shows the
// failure instead of them. The page that failed never ends its load by itself, so the boundary ends it:
// the page-loading bar would stay on screen otherwise.
export function useErrorBoundary() {
  const failure = shallowRef<unknown>();
  const nuxt = useNuxtApp();
  onErrorCaptured((error) => {
    failure.value = error;
    void nuxt.callHook("page:loading:end");
    return false;
  });
  return failure;
}
