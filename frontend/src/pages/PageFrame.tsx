import type { ReactNode } from 'react';
import { PageHelpButton } from '../components/PageHelp';
import { PAGES, type PageId } from '../lib/pages';

interface PageFrameProps {
  page: PageId;
  title?: string;
  subtitle?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
}

/** A page's title row (with its help button) above the page body. */
export function PageFrame({ page, title, subtitle, actions, children }: PageFrameProps) {
  return (
    <div className="mx-auto w-full max-w-6xl px-6 py-6">
      <header className="mb-5 flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <h1 className="flex items-center gap-1.5 text-xl font-bold">
            {title ?? PAGES[page].label}
            <PageHelpButton page={page} />
          </h1>
          {subtitle && <p className="mt-1 text-sm text-muted-foreground">{subtitle}</p>}
        </div>
        {actions && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
      </header>
      {children}
    </div>
  );
}
