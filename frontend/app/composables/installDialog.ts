import { reactive } from "vue";
import { invoke } from "~/lib/bridge";
import { installRequests, type VersionOption } from "~/lib/install";

export interface InstallDialogState {
  open: boolean;
  versions: VersionOption[] | undefined;
  installDirs: string[] | undefined;
  error: string;
  index: number;
  dir: number;
  excluded: Set<string>;
  installing: boolean;
  browsing: boolean;
}

export type InstallDialog = ReturnType<typeof useInstallDialog>;

// The install dialog of one game page. Choices and exclusions live as long as the page; opening again
// reloads only the lists and clears the error.
export function useInstallDialog(gameId: string) {
  const state = reactive<InstallDialogState>({
    open: false,
    versions: undefined,
    installDirs: undefined,
    error: "",
    index: -1,
    dir: 0,
    excluded: new Set(),
    installing: false,
    browsing: false,
  });

  async function open() {
    state.open = true;
    state.versions = undefined;
    state.installDirs = undefined;
    state.error = "";
    try {
      const versions = await invoke("fetch_game_version_options", { gameId });
      const installDirs = await invoke("fetch_download_dir_stats");
      state.versions = versions;
      state.installDirs = installDirs;
    } catch (error) {
      state.error = String(error);
    }
  }

  function close() {
    state.open = false;
  }

  function toggleRequired(versionId: string) {
    if (state.excluded.has(versionId)) state.excluded.delete(versionId);
    else state.excluded.add(versionId);
  }

  async function install() {
    if (!state.versions) {
      state.error = "Versions have not been loaded";
      return;
    }
    state.installing = true;
    try {
      for (const request of installRequests(gameId, state.versions, state.index, state.dir, state.excluded)) {
        await invoke("download_game", { ...request });
      }
      close();
    } catch (error) {
      state.error = String(error);
    } finally {
      state.installing = false;
    }
  }

  async function browse() {
    state.browsing = true;
    state.error = "";
    try {
      const path = await invoke("plugin:dialog|open", {
        options: { directory: true, title: "选择游戏安装目录" },
      });
      if (!path) return;
      let dirs = await invoke("fetch_download_dir_stats");
      if (!dirs.includes(path)) {
        await invoke("add_download_dir", { newDir: path, allowNonEmpty: false });
        dirs = await invoke("fetch_download_dir_stats");
      }
      state.installDirs = dirs;
      state.dir = dirs.indexOf(path);
    } catch (error) {
      state.error = String(error);
    } finally {
      state.browsing = false;
    }
  }

  return { state, open, close, install, browse, toggleRequired };
}
