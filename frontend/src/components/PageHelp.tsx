import { HelpCircle } from 'lucide-react';
import { useState } from 'react';
import { PAGES, type PageId } from '../lib/pages';
import { Modal } from './Modal';
import { btnPrimary, iconBtn } from './ui';

export function PageHelpDialog({ page, onClose }: { page: PageId; onClose: () => void }) {
  const help = PAGES[page].help;
  return (
    <Modal
      title="这一页是做什么的"
      onClose={onClose}
      footer={
        <button type="button" className={btnPrimary} onClick={onClose}>
          知道了
        </button>
      }
    >
      <div className="space-y-4 leading-relaxed">
        <p>{help.purpose}</p>
        <div>
          <h4 className="mb-1 font-semibold">能做什么</h4>
          <ul className="list-disc space-y-0.5 pl-5 text-muted-foreground">
            {help.can.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        </div>
        <div>
          <h4 className="mb-1 font-semibold">三步上手</h4>
          <ol className="list-decimal space-y-0.5 pl-5 text-muted-foreground">
            {help.steps.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ol>
        </div>
        <div className="rounded-lg bg-muted px-3 py-2">
          <p className="font-medium">常见疑问：{help.question}</p>
          <p className="mt-1 text-muted-foreground">{help.answer}</p>
        </div>
      </div>
    </Modal>
  );
}

/** The info button beside a page title (and on the active menu item). */
export function PageHelpButton({ page, className }: { page: PageId; className?: string }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        title="这一页是做什么的？点开看说明"
        aria-label="这一页是做什么的？点开看说明"
        className={`${iconBtn} ${className ?? ''}`}
        onClick={(e) => {
          e.stopPropagation();
          setOpen(true);
        }}
      >
        <HelpCircle className="h-4 w-4" />
      </button>
      {open && <PageHelpDialog page={page} onClose={() => setOpen(false)} />}
    </>
  );
}
