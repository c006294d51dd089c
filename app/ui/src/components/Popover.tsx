// A small panel under its anchor. The tab webview lies above the interface,
// so while a popover is open the page is hidden (`cover`).
import { useEffect, useRef, type ReactNode } from "react";

interface Props {
  onClose: () => void;
  cover: (on: boolean) => void;
  className?: string;
  label: string;
  children: ReactNode;
}

export function Popover({ onClose, cover, className, label, children }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    cover(true);
    return () => cover(false);
  }, [cover]);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    // After the click that opened it.
    const t = setTimeout(() => document.addEventListener("mousedown", down), 0);
    document.addEventListener("keydown", key, true);
    return () => {
      clearTimeout(t);
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key, true);
    };
  }, [onClose]);
  return (
    <div ref={ref} className={`popover ${className ?? ""}`} role="dialog" aria-label={label}>
      {children}
    </div>
  );
}
