import { Fragment, useEffect, useRef, useState, type ReactNode } from 'react';

interface VirtualListProps<T> {
  items: T[];
  /** Every row has this height in pixels. */
  rowHeight: number;
  /** The list scrolls inside this height once its rows are taller. */
  maxHeight: number;
  rowKey: (item: T) => string;
  /** One `<li>` of exactly `rowHeight` pixels. */
  renderRow: (item: T) => ReactNode;
  label: string;
  /** Rows rendered beyond the visible ones on each side, so quick scrolling shows no gap. */
  overscan?: number;
  /** Told of every scroll of the list box (e.g. to load more rows near the end). */
  onScroll?: (box: HTMLDivElement) => void;
}

/** A list that renders only the rows on screen: thousands of items cost what a screenful costs. */
export function VirtualList<T>({ items, rowHeight, maxHeight, rowKey, renderRow, label, overscan = 8, onScroll }: VirtualListProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const height = Math.min(items.length * rowHeight, maxHeight);
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(items.length, Math.ceil((scrollTop + height) / rowHeight) + overscan);

  // A shorter list (a filter, a deletion) may leave the scroll position past its end.
  useEffect(() => {
    const el = box.current;
    if (el && el.scrollTop > Math.max(0, items.length * rowHeight - height)) setScrollTop(el.scrollTop);
  }, [items.length, rowHeight, height]);

  return (
    <div ref={box} className="overflow-y-auto" style={{ height, contain: 'strict' }} onScroll={(e) => {
        setScrollTop(e.currentTarget.scrollTop);
        onScroll?.(e.currentTarget);
      }}
    >
      <ul
        aria-label={label}
        className="divide-y divide-border"
        style={{ paddingTop: first * rowHeight, paddingBottom: (items.length - last) * rowHeight }}
      >
        {items.slice(first, last).map((item) => (
          <Fragment key={rowKey(item)}>{renderRow(item)}</Fragment>
        ))}
      </ul>
    </div>
  );
}
