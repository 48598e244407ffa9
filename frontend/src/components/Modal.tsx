import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { btnGhost } from './ui';

interface ModalProps {
  title: ReactNode;
  onClose?: () => void;
  width?: number;
  children: ReactNode;
  footer?: ReactNode;
  /** A blocking dialog has no close button and ignores clicks outside. */
  blocking?: boolean;
  z?: number;
  labelledBy?: string;
}

/** A centred window over a dimmed page; a click outside closes it. */
export function Modal({ title, onClose, width = 560, children, footer, blocking, z = 50 }: ModalProps) {
  return createPortal(
    <div
      className="fixed inset-0 flex items-center justify-center bg-black/45 p-4"
      style={{ zIndex: z }}
      onMouseDown={(e) => {
        if (!blocking && e.target === e.currentTarget) onClose?.();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        className="flex max-h-[90vh] flex-col rounded-xl border border-border bg-popover text-popover-foreground shadow-2xl"
        style={{ width, maxWidth: '92vw' }}
      >
        <div className="flex items-center justify-between gap-3 border-b border-border px-5 py-3">
          <h2 className="text-base font-semibold">{title}</h2>
          {!blocking && onClose && (
            <button type="button" className={btnGhost} onClick={onClose}>
              关闭
            </button>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-auto px-5 py-4 text-sm">{children}</div>
        {footer && <div className="flex justify-end gap-2 border-t border-border px-5 py-3">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
