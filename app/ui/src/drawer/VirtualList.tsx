import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { atEnd, visibleRows } from "../state/drawer";

// A list of fixed-height rows that draws only the rows in view; it follows
// its end while scrolled to the end, so live rows stay in sight.
export function VirtualList<T>({
  rows,
  rowHeight,
  render,
  testid,
}: {
  rows: T[];
  rowHeight: number;
  render: (row: T, index: number) => ReactNode;
  testid?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 300 });
  const follow = useRef(true);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useLayoutEffect(() => {
    const el = ref.current;
    if (el && follow.current) el.scrollTop = el.scrollHeight;
  }, [rows.length]);

  const w = visibleRows(rows.length, rowHeight, view.top, view.height);
  return (
    <div
      ref={ref}
      className="vlist"
      data-testid={testid}
      data-rows={rows.length}
      onScroll={(e) => {
        const el = e.currentTarget;
        follow.current = atEnd(el.scrollTop, el.clientHeight, el.scrollHeight);
        setView({ top: el.scrollTop, height: el.clientHeight });
      }}
    >
      <div style={{ height: w.height, position: "relative" }}>
        <div style={{ position: "absolute", top: w.top, left: 0, right: 0 }}>
          {rows.slice(w.start, w.end).map((r, i) => render(r, w.start + i))}
        </div>
      </div>
    </div>
  );
}
