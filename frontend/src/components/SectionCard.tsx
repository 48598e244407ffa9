import type { ReactNode } from 'react';
import { ErrorBoundary } from './ErrorBoundary';
import { InfoTip } from './InfoTip';
import { card } from './ui';

interface SectionCardProps {
  title: ReactNode;
  tip?: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function SectionCard({ title, tip, subtitle, actions, children, className }: SectionCardProps) {
  return (
    <section className={`${card} p-5 ${className ?? ''}`}>
      <div className="mb-3 flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h3 className="flex items-center gap-1.5 text-sm font-semibold">
            {title}
            {tip && <InfoTip text={tip} />}
          </h3>
          {subtitle && <p className="mt-0.5 text-xs text-muted-foreground">{subtitle}</p>}
        </div>
        {actions && (
          <div className="flex shrink-0 items-center gap-2">
            <ErrorBoundary name={`${typeof title === 'string' ? title : 'section'} actions`}>{actions}</ErrorBoundary>
          </div>
        )}
      </div>
      <ErrorBoundary name={typeof title === 'string' ? title : 'section'}>{children}</ErrorBoundary>
    </section>
  );
}
