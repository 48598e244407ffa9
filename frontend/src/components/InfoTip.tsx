import { Info } from 'lucide-react';
import { useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

const BOX_WIDTH = 256;
const GAP = 6;
const MARGIN = 8;
const MIN_SPACE_BELOW = 140;

/** Where the tip box goes: below the icon, or above it when fewer than 140 px remain below; kept inside the window. */
export function tipPosition(icon: DOMRect, viewW: number, viewH: number): { left: number; top?: number; bottom?: number } {
  const left = Math.min(Math.max(MARGIN, icon.left + icon.width / 2 - BOX_WIDTH / 2), Math.max(MARGIN, viewW - BOX_WIDTH - MARGIN));
  if (viewH - icon.bottom < MIN_SPACE_BELOW) return { left, bottom: viewH - icon.top + GAP };
  return { left, top: icon.bottom + GAP };
}

export function InfoTip({ text, className }: { text: ReactNode; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [pos, setPos] = useState<ReturnType<typeof tipPosition> | null>(null);
  const open = () => {
    const r = ref.current?.getBoundingClientRect();
    if (r) setPos(tipPosition(r, window.innerWidth, window.innerHeight));
  };
  return (
    <span
      ref={ref}
      className={`inline-flex cursor-help items-center text-faint hover:text-muted-foreground ${className ?? ''}`}
      onMouseEnter={open}
      onMouseLeave={() => setPos(null)}
      onFocus={open}
      onBlur={() => setPos(null)}
      tabIndex={0}
    >
      <Info className="h-3.5 w-3.5" />
      {pos &&
        createPortal(
          <div
            role="tooltip"
            className="pointer-events-none fixed z-[90] rounded-md border border-border bg-popover px-3 py-2 text-xs leading-relaxed text-popover-foreground shadow-lg whitespace-pre-wrap"
            style={{ width: BOX_WIDTH, left: pos.left, top: pos.top, bottom: pos.bottom }}
          >
            {text}
          </div>,
          document.body,
        )}
    </span>
  );
}
