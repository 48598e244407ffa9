import { useState } from 'react';
import { api } from '../api/general';
import { AGREEMENT, agreementFor } from '../lib/agreement';
import { useUpdateSource } from '../hooks/useUpdateSource';
import { Modal } from './Modal';
import { btnPrimary } from './ui';

export function AgreementText() {
  const hasUpdateSource = useUpdateSource();
  // Until the program answers, the text that names the most connections stands.
  const sections = hasUpdateSource === false ? agreementFor(false) : AGREEMENT;
  return (
    <div className="space-y-4 leading-relaxed">
      {sections.map((section, i) => (
        <section key={i}>
          {section.title && <h4 className="mb-1.5 font-semibold">{section.title}</h4>}
          {section.paragraphs.map((p) => (
            <p key={p} className="mb-1.5 text-muted-foreground">
              {p}
            </p>
          ))}
        </section>
      ))}
    </div>
  );
}

export function AgreementModal({ onClose }: { onClose: () => void }) {
  return (
    <Modal title="用户协议与隐私声明" onClose={onClose} width={640}>
      <AgreementText />
    </Modal>
  );
}

/** The first-run agreement: it cannot be declined or closed, only accepted. */
export function EulaDialog({ onDone }: { onDone: () => void }) {
  const [checked, setChecked] = useState(false);
  const [busy, setBusy] = useState(false);
  return (
    <Modal
      blocking
      z={100}
      width={640}
      title="欢迎使用Veltora"
      footer={
        <button
          type="button"
          className={btnPrimary}
          disabled={!checked || busy}
          onClick={async () => {
            setBusy(true);
            try {
              await api.acceptEula();
            } catch {
              // The dialog goes away all the same; it comes back on the next start.
            }
            onDone();
          }}
        >
          同意并进入
        </button>
      }
    >
      <p className="mb-3 text-muted-foreground">首次使用前，请阅读并同意以下协议</p>
      <div className="max-h-[45vh] overflow-auto rounded-lg border border-border bg-background p-4">
        <AgreementText />
      </div>
      <label className="mt-4 flex cursor-pointer items-center gap-2">
        <input type="checkbox" className="h-4 w-4 accent-primary" checked={checked} onChange={(e) => setChecked(e.target.checked)} />
        <span>我已阅读并同意《用户协议》与《隐私声明》</span>
      </label>
    </Modal>
  );
}
