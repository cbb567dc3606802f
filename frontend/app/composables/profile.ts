import { ref, watch, type Ref } from "vue";
import { invoke } from "~/lib/bridge";
import type { ContactsProfile } from "~/lib/types";

// The signed-in account's contacts profile, loaded again whenever the user changes. An answer that arrives
// after a later load started, or after the user changed, is dropped; a failed load keeps what was there.
export function useHeaderProfile(userId: Ref<string | undefined>) {
  const profile = ref<ContactsProfile>();
  let requests = 0;

  async function load(clear: boolean) {
    if (clear) profile.value = undefined;
    const request = ++requests;
    const user = userId.value;
    if (!user) return;
    try {
      const answer = (await invoke("contacts_directory", { request: { action: "profile" } })) as ContactsProfile;
      if (request === requests && userId.value === user) profile.value = answer;
    } catch {
      // Not shown: the header simply has no profile.
    }
  }

  watch(userId, () => load(true), { immediate: true });
  return { profile, refreshProfile: () => load(false) };
}
