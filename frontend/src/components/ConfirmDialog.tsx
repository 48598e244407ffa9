import type { ReactNode } from 'react';
import { Modal } from './Modal';
import { btnDanger, btnPrimary, btnSecondary } from './ui';

interface ConfirmDialogProps {
  title: string;
  message: ReactNode;
  confirmLabel?: string;
  danger?: boolean;
  onConfirm: () => void;
  onClose: () => void;
}

export function ConfirmDialog({ title, message, confirmLabel = '确认', danger, onConfirm, onClose }: ConfirmDialogProps) {
  return (
    <Modal
      z={70}
      width={440}
      onClose={onClose}
      title={<span className={danger ? 'text-destructive' : undefined}>{title}</span>}
      footer={
        <>
          <button type="button" className={btnSecondary} onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className={danger ? btnDanger : btnPrimary}
            onClick={() => {
              onConfirm();
              onClose();
            }}
          >
            {confirmLabel}
          </button>
        </>
      }
    >
      <div className="whitespace-pre-wrap break-words">{message}</div>
    </Modal>
  );
}
