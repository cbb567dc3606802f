// @ts-check
// Nuxt's recommended rules (from the @nuxt/eslint module; `nuxt prepare` writes the base into .nuxt/), with
// settings of this UI's own.
import withNuxt from "./.nuxt/eslint.config.mjs";

export default withNuxt(
  {
    rules: {
      // The templates close every void element as `<img ... />`, like components and empty elements.
      "vue/html-self-closing": ["warn", { html: { void: "always", normal: "always", component: "always" } }],
    },
  },
  {
    // Read with the types of the UI's type check: a promise that nobody awaits or handles, or one given where
    // nothing waits for it, loses its failure.
    files: ["app/**/*.ts", "app/**/*.vue", "tests/**/*.ts"],
    languageOptions: {
      parserOptions: {
        project: ["./.nuxt/tsconfig.app.json"],
        tsconfigRootDir: import.meta.dirname,
        extraFileExtensions: [".vue"],
      },
    },
    rules: {
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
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
