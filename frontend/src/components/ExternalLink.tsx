import type { ReactNode } from 'react';
import { safeHttpUrl } from '../lib/links';
import { openExternal } from '../lib/opener';

/** A cited or typed address: a link only for http(s), opened in the default browser; anything else stays text. */
export function ExternalLink({ url, children, className }: { url: string; children?: ReactNode; className?: string }) {
  const href = safeHttpUrl(url);
  if (!href) return <span className={className}>{children ?? url}</span>;
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      className={`text-primary underline-offset-2 hover:underline ${className ?? ''}`}
      onClick={(e) => {
        e.preventDefault();
        openExternal(href);
      }}
    >
      {children ?? url}
    </a>
  );
}
