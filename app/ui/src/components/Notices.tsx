// Errors that belong to no particular view, shown in the chrome until dismissed.
import { useCallback, useMemo, useState } from "react";

export interface Notice {
  id: number;
  text: string;
  count: number;
}

export interface NoticeList {
  items: Notice[];
  push: (text: string) => void;
  dismiss: (id: number) => void;
}

let nextId = 1;

export function useNotices(): NoticeList {
  const [items, setItems] = useState<Notice[]>([]);
  // The same text again counts up instead of stacking.
  const push = useCallback(
    (text: string) =>
      setItems((list) => {
        const same = list.find((n) => n.text === text);
        if (same) return list.map((n) => (n === same ? { ...n, count: n.count + 1 } : n));
        return [...list.slice(-2), { id: nextId++, text, count: 1 }];
      }),
    [],
  );
  const dismiss = useCallback((id: number) => setItems((list) => list.filter((n) => n.id !== id)), []);
  return useMemo(() => ({ items, push, dismiss }), [items, push, dismiss]);
}

export function Notices({ notices }: { notices: NoticeList }) {
  return (
    <>
      {notices.items.map((n) => (
        <div key={n.id} className="notice notice-error" role="alert">
          <span className="notice-text">
            {n.text}
            {n.count > 1 && <span className="notice-count">×{n.count}</span>}
          </span>
          <button className="notice-close" onClick={() => notices.dismiss(n.id)} aria-label="Dismiss">
            ×
          </button>
        </div>
      ))}
    </>
  );
}
