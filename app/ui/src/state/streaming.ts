// The streaming services the core knows, by id and display name, in the
// core's order (the core has no listing command), and the names its surfaces
// take.

export interface StreamingService {
  id: string;
  name: string;
}

export const streamingServices: readonly StreamingService[] = [
  { id: "netflix", name: "Netflix" },
  { id: "prime-video", name: "Prime Video" },
  { id: "disney-plus", name: "Disney+" },
  { id: "hbo-max", name: "HBO Max" },
  { id: "apple-tv-plus", name: "Apple TV+" },
  { id: "crunchyroll", name: "Crunchyroll" },
  { id: "youtube", name: "YouTube" },
  { id: "twitch", name: "Twitch" },
];

export const streamingTabId = (serviceId: string): string => `streaming-app-${serviceId}`;

export const serviceName = (serviceId: string): string =>
  streamingServices.find((s) => s.id === serviceId)?.name ?? serviceId;

// A service the core was given for an end-to-end run (ORVANE_E2E_STREAMING);
// the run names it here, as {"id": …, "name": …}, for the panel to list.
export const E2E_SERVICE_KEY = "orvane-e2e-streaming-service";

export function readExtraService(text: string | null): StreamingService | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as { id?: unknown; name?: unknown };
    if (typeof v.id === "string" && /^[a-z0-9-]{1,40}$/.test(v.id) && typeof v.name === "string" && v.name)
      return streamingServices.some((s) => s.id === v.id) ? null : { id: v.id, name: v.name };
  } catch {
    // not JSON: no extra service
  }
  return null;
}
