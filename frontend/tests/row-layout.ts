import { vi } from "vitest";

// The page has no layout here: a box 580 px high over rows 58 px apart, each list 40 px below the one
// before it ends, stands in for the window's.
export const ROW_LAYOUT = { BOX: 580, PITCH: 58 };
const { BOX, PITCH } = ROW_LAYOUT;

export function layOut() {
  const box = () => document.querySelector<HTMLElement>("[data-rows]")?.closest<HTMLElement>(".overflow-y-auto");
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this === box() ? BOX : 0;
  });
  // As a browser does, the box never scrolls past the end of what it holds.
  const scrolled = new WeakMap<Element, number>();
  const contentHeight = (scroller: HTMLElement) =>
    [...scroller.querySelectorAll<HTMLElement>("[data-rows]")].reduce(
      (height, list) =>
        height + (parseFloat(list.style.paddingTop) || 0) + (parseFloat(list.style.paddingBottom) || 0) + list.children.length * PITCH + 40,
      40,
    );
  vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) {
    const wanted = scrolled.get(this) ?? 0;
    const top = this === box() ? Math.max(0, Math.min(wanted, contentHeight(this as HTMLElement) - BOX)) : wanted;
    scrolled.set(this, top);
    return top;
  });
  vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (this: Element, top: number) {
    scrolled.set(this, top);
  });
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const scroller = box();
    if (!scroller) return { top: 0, bottom: 0, left: 0, right: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
    const lists = [...scroller.querySelectorAll<HTMLElement>("[data-rows]")];
    const heightOf = (list: HTMLElement) => (parseFloat(list.style.paddingTop) || 0) + (parseFloat(list.style.paddingBottom) || 0) + list.children.length * PITCH;
    const topOf = (list: HTMLElement) => {
      let top = 40 - scroller.scrollTop;
      for (const before of lists.slice(0, lists.indexOf(list))) top += heightOf(before) + 40;
      return top;
    };
    let top = 0;
    if (this === scroller) top = 0;
    else if (this instanceof HTMLElement && this.dataset.rows) top = topOf(this);
    else if (this.parentElement?.dataset.rows) {
      const list = this.parentElement;
      top = topOf(list) + (parseFloat(list.style.paddingTop) || 0) + [...list.children].indexOf(this) * PITCH;
    }
    const height = this === scroller ? BOX : PITCH;
    return { top, bottom: top + height, left: 0, right: 300, width: 300, height, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
}

