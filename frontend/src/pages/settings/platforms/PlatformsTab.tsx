import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../../api/general';
import type { ConnectionTestResult, PlatformCatalogEntry, ProviderConfig } from '../../../api/types';
import { useExpiring } from '../../../hooks/useExpiring';
import { ParserSection } from './ParserSection';
import { PlatformCard } from './PlatformCard';
import { PlatformChips } from './PlatformChips';
import { SupportSection, type FailedTest } from './SupportSection';

/** The platform settings: the status chips, one card per platform, the helper AI and support. */
export function PlatformsTab() {
  const [catalog, setCatalog] = useState<PlatformCatalogEntry[]>([]);
  const [configs, setConfigs] = useState<ProviderConfig[]>([]);
  const [parser, setParser] = useState('auto');
  const [highlight, setHighlight] = useExpiring('', 1600);
  const [failedTests, setFailedTests] = useState<FailedTest[]>([]);
  const cardRefs = useRef<Record<string, HTMLDivElement | null>>({});

  const reloadConfigs = useCallback(async () => {
    try {
      setConfigs(await api.getProviderConfigs());
    } catch {
      /* the cards keep what they showed */
    }
  }, []);

  useEffect(() => {
    api.getPlatformCatalog().then(setCatalog, () => undefined);
    void reloadConfigs();
    api.getParserSetting().then((p) => setParser(typeof p === 'string' ? p : 'auto'), () => undefined);
  }, [reloadConfigs]);

  const configOf = (id: string) => configs.find((c) => c.provider === id);
  const recordTest = useCallback((provider: string, result: ConnectionTestResult | null, error: string) => {
    setFailedTests((cur) => {
      const rest = cur.filter((f) => f.provider !== provider);
      if (result?.ok) return rest;
      return [...rest, { provider, message: error || result?.message || '' }];
    });
  }, []);

  if (catalog.length === 0) return <p className="py-10 text-center text-sm text-muted-foreground">平台清单加载中…</p>;

  return (
    <div className="space-y-4">
      <PlatformChips
        catalog={catalog}
        configOf={configOf}
        onPick={(id) => {
          cardRefs.current[id]?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
          setHighlight(id);
        }}
      />
      {catalog.map((entry) => (
        <div key={entry.id} ref={(el) => void (cardRefs.current[entry.id] = el)}>
          <PlatformCard
            entry={entry}
            config={configOf(entry.id)}
            highlighted={highlight === entry.id}
            reload={reloadConfigs}
            onTested={recordTest}
          />
        </div>
      ))}
      <ParserSection catalog={catalog} configs={configs} parser={parser} setParser={setParser} />
      <SupportSection configs={configs} failedTests={failedTests} />
    </div>
  );
}
