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
