import { Copy } from 'lucide-react';
import { useCopied } from '../hooks/useCopied';

export function CopyButton({
  text,
  label = '复制',
  title = '复制完整内容',
  className,
}: {
  text: string;
  label?: string;
  title?: string;
  className?: string;
}) {
  const [copied, copy] = useCopied(1500);
  return (
    <button
      type="button"
      title={title}
      className={`inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-xs text-muted-foreground hover:bg-accent hover:text-foreground ${className ?? ''}`}
      onClick={() => copy(text).catch(() => undefined)}
    >
      {copied ? (
        '✓ 已复制'
      ) : (
        <>
          <Copy className="h-3 w-3" />
          {label}
        </>
      )}
    </button>
  );
}
