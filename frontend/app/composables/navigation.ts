import { ref, unref, watch, type MaybeRef } from "vue";
import { useRoute } from "vue-router";

export interface NavigationItem {
  prefix: string;
  route: string;
  label: string;
}

// The item whose prefix is the longest one that the path starts with; -1 when none.
export function currentNavigationIndex(items: readonly NavigationItem[], fullPath: string): number {
  let best = -1;
  items.forEach((item, index) => {
    if (fullPath.startsWith(item.prefix) && (best < 0 || item.route.length > items[best]!.route.length)) best = index;
  });
  return best;
}

export function useCurrentNavigation(items: MaybeRef<readonly NavigationItem[]>) {
  const route = useRoute();
  const currentNavigation = ref(currentNavigationIndex(unref(items), route.fullPath));
  const recalculateNavigation = () => {
    currentNavigation.value = currentNavigationIndex(unref(items), route.fullPath);
  };
  watch(() => route.fullPath, recalculateNavigation);
  return { currentNavigation, recalculateNavigation };
}
