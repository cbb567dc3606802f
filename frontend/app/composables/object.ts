import { convertFileSrc } from "~/lib/bridge";

// The URL through which the webview loads a server object (image) from the host's "object" scheme.
export function useObject(objectId: string): string {
  return convertFileSrc(objectId, "object");
}
