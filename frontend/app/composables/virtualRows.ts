import { onBeforeUnmount, onMounted, shallowRef, watch, type Ref } from "vue";

// Lists of thousands of rows inside one scrolling box, of which only the rows in and near view are made:
// each list (an element with a "data-rows" key) is padded for the rows above and below the ones it shows,
// so that the box scrolls as if all were there. Rows are of one height, measured from those shown.

// Rows made beyond each edge of the box, and the step in which a list's range moves: a slow scroll makes
// new rows only every few rows.
const AROUND = 8;
const STEP = 8;
// Rows of a list that was not measured yet: enough to fill a tall window before the first measurement.
export const FIRST_ROWS = 32;
// The height of a row until one is measured.
const GUESSED_PITCH = 58;

type Range = readonly [number, number];

interface Layout {
  pitch: number;
  ranges: Map<string, Range>;
}

const sameLayout = (a: Layout, b: Layout) =>
  a.pitch === b.pitch &&
  a.ranges.size === b.ranges.size &&
  [...a.ranges].every(([key, [start, end]]) => {
    const other = b.ranges.get(key);
    return other !== undefined && other[0] === start && other[1] === end;
  });

export function useVirtualRows(box: Ref<HTMLElement | undefined>) {
  const layout = shallowRef<Layout>({ pitch: GUESSED_PITCH, ranges: new Map() });
  // Each list's row count at its last rendering.
  const counts = new Map<string, number>();

  function rangeOf(key: string, count: number): Range {
    const [start, end] = layout.value.ranges.get(key) ?? [0, FIRST_ROWS];
    return [Math.min(start, count), Math.min(end, count)];
  }

  // The rows of the list to make now.
  function rows<T>(key: string, items: readonly T[]): T[] {
    const [start, end] = rangeOf(key, items.length);
    return items.slice(start, end);
  }

  // The list's padding in place of the rows it does not make.
  function padding(key: string, count: number) {
    counts.set(key, count);
    const [start, end] = rangeOf(key, count);
    const { pitch } = layout.value;
    return { paddingTop: `${start * pitch}px`, paddingBottom: `${(count - end) * pitch}px` };
  }

  function measure() {
    const element = box.value;
    // A box that is not laid out shows nothing to measure by; its lists keep their first rows.
    if (!element || element.clientHeight === 0) return;
    const view = element.getBoundingClientRect();
    const lists = [...element.querySelectorAll<HTMLElement>("[data-rows]")];
    let pitch = layout.value.pitch;
    for (const list of lists) {
      const [first, second] = list.children;
      if (first && second && counts.get(list.dataset.rows!)! >= 2) {
        pitch = second.getBoundingClientRect().top - first.getBoundingClientRect().top || pitch;
        break;
      }
    }
    const ranges = new Map<string, Range>();
    for (const list of lists) {
      const key = list.dataset.rows!;
      const top = list.getBoundingClientRect().top;
      const from = Math.floor(((view.top - top) / pitch - AROUND) / STEP) * STEP;
      const to = Math.ceil(((view.bottom - top) / pitch + AROUND) / STEP) * STEP;
      // The range is the view's, not cut to the rows there are now: a list that grows back (a search
      // cleared) makes the rows in view at once, whether or not any row of it comes or goes.
      const start = Math.max(from, 0);
      const end = Math.max(to, start);
      // A list that is leaving while its successor enters shares its key: make what either needs.
      const seen = ranges.get(key);
      ranges.set(key, seen ? [Math.min(seen[0], start), Math.max(seen[1], end)] : [start, end]);
    }
    const next = { pitch, ranges };
    if (!sameLayout(layout.value, next)) layout.value = next;
  }

  // The box may be replaced (a panel that shows something else for a while): follow the one in the page.
  const resized = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(measure);
  // Lists that open, close, fill or empty move the lists below them.
  const changed = typeof MutationObserver === "undefined" ? undefined : new MutationObserver(measure);
  let watched: HTMLElement | undefined;
  function follow(element: HTMLElement | undefined) {
    if (element === watched) return;
    watched?.removeEventListener("scroll", measure);
    resized?.disconnect();
    changed?.disconnect();
    watched = element;
    if (!element) return;
    element.addEventListener("scroll", measure, { passive: true });
    resized?.observe(element);
    changed?.observe(element, { childList: true, subtree: true });
    measure();
  }
  onMounted(() => follow(box.value));
  watch(box, follow, { flush: "post" });
  onBeforeUnmount(() => follow(undefined));

  return { rows, padding };
}

export type VirtualRows = ReturnType<typeof useVirtualRows>;
