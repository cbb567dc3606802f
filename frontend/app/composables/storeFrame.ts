import { inject, provide, ref, type InjectionKey, type Ref, type ShallowRef } from "vue";

// The store's one frame, owned by the layout: a new document for every visit would make WebKit keep what each
// one sets up (its fonts above all), so the frame stays for the layout's life and the store page only shows
// it, hides it and tells it where to go.
export interface StoreFrame {
  url: Ref<string | undefined>;
  shown: Ref<boolean>;
  element: Readonly<ShallowRef<HTMLIFrameElement | null>>;
}

const STORE_FRAME: InjectionKey<StoreFrame> = Symbol("store-frame");

export function provideStoreFrame(element: StoreFrame["element"]): StoreFrame {
  const frame: StoreFrame = { url: ref(), shown: ref(false), element };
  provide(STORE_FRAME, frame);
  return frame;
}

export function useStoreFrame(): StoreFrame {
  const frame = inject(STORE_FRAME);
  if (!frame) throw new Error("the store page is shown outside the layout that holds its frame");
  return frame;
}
