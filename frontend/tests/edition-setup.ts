import { vi } from "vitest";
import { TEST_EDITION } from "../edition.config";

// What the host puts on the window before any script of the page runs.
vi.stubGlobal("__PELLUM_EDITION__", Object.freeze({ ...TEST_EDITION }));
