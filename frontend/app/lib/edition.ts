import type { Edition } from "../../edition.config";

declare const __PELLUM_EDITION__: Edition;

// Filled in by the build (nuxt.config.ts) or by the test set-up (vitest.config.ts).
export const EDITION: Edition = __PELLUM_EDITION__;
