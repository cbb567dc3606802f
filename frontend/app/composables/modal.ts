import { markRaw, ref, type Component, type Ref } from "vue";
import ConfirmationModal from "~/components/modals/ConfirmationModal.vue";
import NotificationModal from "~/components/modals/NotificationModal.vue";
import TextInputModal from "~/components/modals/TextInputModal.vue";

export enum ModalType {
  Confirmation = 0,
  Notification = 1,
  TextInput = 2,
}

export interface ModalData {
  title: string;
  description: string;
  buttonText?: string;
  placeholder?: string;
  dft?: string;
}

// Called with the modal's event name, a function that closes the modal, and the event's arguments.
export type ModalCallback = (event: string, close: () => void, ...args: unknown[]) => unknown;

export interface ModalEntry {
  id: number;
  type: ModalType;
  component: Component;
  data: ModalData;
  callback: ModalCallback;
  loading: Ref<boolean>;
}

const COMPONENTS: Record<ModalType, Component> = {
  [ModalType.Confirmation]: markRaw(ConfirmationModal),
  [ModalType.Notification]: markRaw(NotificationModal),
  [ModalType.TextInput]: markRaw(TextInputModal),
};

let nextModalId = 0;

export const useModalStack = () => useState<ModalEntry[]>("modal-stack", () => []);

export function createModal(type: ModalType, data: ModalData, callback: ModalCallback): void {
  // The entry itself stays unwrapped so that its loading flag remains a ref of its own.
  useModalStack().value.push(
    markRaw({ id: nextModalId++, type, component: COMPONENTS[type], data, callback, loading: ref(false) }),
  );
}
