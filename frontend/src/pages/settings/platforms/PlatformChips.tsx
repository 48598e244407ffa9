import type { PlatformCatalogEntry, ProviderConfig } from '../../../api/types';
import { card } from '../../../components/ui';
import { KEY_UNREADABLE, keyUnreadable, platformStatus, shortName, type PlatformStatus } from '../../../lib/settings';

const CHIP: Record<PlatformStatus, string> = {
  ok: 'border-success/40 text-success',
  bad: 'border-destructive/40 text-destructive',
  paused: 'border-warning/40 text-warning',
  unreadable: 'border-destructive/40 text-destructive',
  unset: 'border-border text-faint',
};

/** How many platforms have a usable key (and how many a stored key that cannot be read), and one chip per platform that leads to its card. */
export function PlatformChips({
  catalog,
  configOf,
  onPick,
}: {
  catalog: PlatformCatalogEntry[];
  configOf: (id: string) => ProviderConfig | undefined;
  onPick: (id: string) => void;
}) {
  const configured = catalog.filter((p) => configOf(p.id)?.hasKey).length;
  const unreadable = catalog.filter((p) => keyUnreadable(configOf(p.id))).length;
  return (
    <div className={`${card} flex flex-wrap items-center gap-2 px-4 py-3 text-xs`}>
      <span className="font-medium">
        已配置 {configured}/{catalog.length}
        {unreadable > 0 && ` · ${KEY_UNREADABLE} ${unreadable}`}
      </span>
      {catalog.map((p) => (
        <button
          key={p.id}
          type="button"
          className={`rounded-full border px-2 py-0.5 ${CHIP[platformStatus(configOf(p.id))]}`}
          onClick={() => onPick(p.id)}
        >
          {shortName(p.name)}
        </button>
      ))}
    </div>
  );
}
