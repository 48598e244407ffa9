export type DashboardTab = 'overview' | 'competition' | 'calibre';

const TABS: { id: DashboardTab; label: string }[] = [
  { id: 'overview', label: '总览' },
  { id: 'competition', label: '竞品与问题' },
  { id: 'calibre', label: '口径与信源' },
];

export function DashboardTabs({ tab, onChange }: { tab: DashboardTab; onChange: (tab: DashboardTab) => void }) {
  return (
    <div className="mb-4 flex gap-1 border-b border-border" role="tablist">
      {TABS.map((t) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          aria-selected={tab === t.id}
          onClick={() => onChange(t.id)}
          className={`-mb-px border-b-2 px-3 py-2 text-sm ${
            tab === t.id ? 'border-primary font-medium text-primary' : 'border-transparent text-muted-foreground hover:text-foreground'
          }`}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}
