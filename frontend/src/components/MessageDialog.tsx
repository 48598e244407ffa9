import { AlertTriangle, CheckCircle2, Info, XCircle } from 'lucide-react';
import { useEffect } from 'react';
import { messageView, SUCCESS_CLOSE_MS } from '../lib/message';
import { useMessage } from '../stores/message';
import { Modal } from './Modal';
import { btnPrimary } from './ui';

const ICONS = {
  success: <CheckCircle2 className="h-5 w-5 text-success" />,
  failure: <XCircle className="h-5 w-5 text-destructive" />,
  warning: <AlertTriangle className="h-5 w-5 text-warning" />,
  info: <Info className="h-5 w-5 text-primary" />,
};

/** Shows one message; its heading and icon follow the leading mark. Pages use it for their own messages too. */
export function MessageDialog({ message, onClose }: { message: string; onClose: () => void }) {
  const view = messageView(message);
  useEffect(() => {
    if (view.kind !== 'success') return;
    const t = setTimeout(onClose, SUCCESS_CLOSE_MS);
    return () => clearTimeout(t);
  }, [message, view.kind, onClose]);
  if (!message) return null;
  return (
    <Modal
      z={80}
      width={420}
      onClose={onClose}
      title={
        <span className="flex items-center gap-2">
          {ICONS[view.kind]}
          {view.heading}
        </span>
      }
      footer={
        <button type="button" className={btnPrimary} onClick={onClose}>
          知道了
        </button>
      }
    >
      <p className="whitespace-pre-wrap break-words">{view.body}</p>
    </Modal>
  );
}

export function GlobalMessage() {
  const msg = useMessage((s) => s.msg);
  const clear = useMessage((s) => s.clear);
  return msg ? <MessageDialog message={msg} onClose={clear} /> : null;
}
