import draggable from "vuedraggable";

// The reorder-by-dragging list, available to every page under one name.
export default defineNuxtPlugin((nuxtApp) => {
  nuxtApp.vueApp.component("draggable", draggable);
});
