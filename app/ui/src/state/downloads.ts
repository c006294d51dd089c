// The downloads of this window as plain data, fed by the core's download events.
import type { DownloadFailed, DownloadFinished, DownloadProgressed, DownloadStarted } from "../records";

export interface Download {
  id: string;
  name: string;
  path: string;
  received: number;
  total: number | null;
  state: "running" | "done" | "failed";
  reason: string | null;
}

const put = (list: Download[], id: string, f: (d: Download) => Download): Download[] =>
  list.map((d) => (d.id === id ? f(d) : d));

export function started(list: Download[], e: DownloadStarted): Download[] {
  if (list.some((d) => d.id === e.id)) return list;
  return [...list, { id: e.id, name: e.name, path: e.path, received: 0, total: null, state: "running", reason: null }];
}

export function progressed(list: Download[], e: DownloadProgressed): Download[] {
  return put(list, e.id, (d) => (d.state === "running" ? { ...d, received: e.received, total: e.total } : d));
}

export function finished(list: Download[], e: DownloadFinished): Download[] {
  return put(list, e.id, (d) => ({ ...d, path: e.path, received: e.received, total: d.total ?? e.received, state: "done" }));
}

// A download the core refused before it began has no entry yet: it gets one, to say why.
export function failed(list: Download[], e: DownloadFailed): Download[] {
  if (!list.some((d) => d.id === e.id))
    return [...list, { id: e.id, name: "", path: "", received: 0, total: null, state: "failed", reason: e.reason }];
  return put(list, e.id, (d) => ({ ...d, state: "failed", reason: e.reason }));
}

export const dismiss = (list: Download[], id: string): Download[] => list.filter((d) => d.id !== id);

// "40%", or the bytes so far when the size is unknown.
export function progressText(d: Download): string {
  if (d.state === "done") return "Done";
  if (d.state === "failed") return d.reason ?? "Failed";
  if (d.total) return `${Math.min(100, Math.floor((d.received / d.total) * 100))}%`;
  return `${sizeText(d.received)}`;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
