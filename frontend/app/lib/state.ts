import { ref, type Ref } from "vue";

// The UI's keyed shared state: one reactive value per key, made on first use from `init`, alive until the
// window reloads. Nuxt's useState does the same; this one also runs outside a Nuxt app, in the tests.
const values = new Map<string, Ref<unknown>>();

export function useSharedState<T>(key: string, init?: () => T): Ref<T> {
  let value = values.get(key);
  if (!value) {
    value = ref(init ? init() : undefined);
    values.set(key, value);
  }
  return value as Ref<T>;
}

// For tests: forget every value, as a reload does.
export function resetSharedState(): void {
  values.clear();
}
