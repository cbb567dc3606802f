import { invoke } from "~/lib/bridge";

export interface ProtonPath {
  name: string;
  path: string;
}

export interface ProtonPaths {
  autodiscovered: ProtonPath[];
  custom: ProtonPath[];
  default?: string | null;
}

// The Proton layers, loaded once per window life unless refreshed.
export async function useProtonPaths() {
  const data = useState<ProtonPaths | undefined>("proton_paths");
  const refresh = async () => {
    data.value = (await invoke("fetch_proton_paths")) as ProtonPaths;
  };
  if (data.value === undefined) await refresh();
  return { data, refresh };
}
