import { failureText } from '../lib/message';

/** A read that failed: "✗ ", an optional lead and the error, with a retry beside it. */
export function ReadFailure({
  error,
  onRetry,
  lead = '',
  className = 'text-sm',
}: {
  error: string;
  onRetry: () => void;
  lead?: string;
  className?: string;
}) {
  return (
    <p className={`flex flex-wrap items-baseline gap-x-2 text-destructive ${className}`} role="alert">
      <span className="min-w-0 whitespace-pre-wrap break-words">{failureText(error, lead)}</span>
      <button type="button" className="shrink-0 text-primary hover:underline" onClick={onRetry}>
        重试
      </button>
    </p>
  );
}
