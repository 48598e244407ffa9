/** A page's row of tabs under its title. */
export function TabBar<T extends string>({
  tabs,
  tab,
  onChange,
}: {
  tabs: { id: T; label: string }[];
  tab: T;
  onChange: (tab: T) => void;
}) {
  return (
    <div className="mb-4 flex gap-1 border-b border-border" role="tablist">
      {tabs.map((t) => (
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
