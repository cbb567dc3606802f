// @ts-check
// Nuxt's recommended rules (from the @nuxt/eslint module; `nuxt prepare` writes the base into .nuxt/), with
// two settings of this UI's own.
import withNuxt from "./.nuxt/eslint.config.mjs";

export default withNuxt(
  {
    rules: {
      // The templates close every void element as `<img ... />`, like components and empty elements.
      "vue/html-self-closing": ["warn", { html: { void: "always", normal: "always", component: "always" } }],
    },
  },
  {
    files: ["app/components/**/*.vue"],
    rules: {
      // One-word names that no HTML element has, so they cannot shadow one.
      "vue/multi-word-component-names": ["error", { ignores: ["Logo", "Wordmark"] }],
    },
  },
);
