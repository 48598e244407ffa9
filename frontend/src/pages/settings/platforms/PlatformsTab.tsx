import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../../api/general';
import type { ConnectionTestResult, PlatformCatalogEntry, ProviderConfig } from '../../../api/types';
import { ReadFailure } from '../../../components/ReadFailure';
import { useExpiring } from '../../../hooks/useExpiring';
import { useRead } from '../../../hooks/useRead';
import { ParserSection } from './ParserSection';
import { PlatformCard } from './PlatformCard';
import { PlatformChips } from './PlatformChips';
import { SupportSection, type FailedTest } from './SupportSection';

/** The platform settings: the status chips, one card per platform, the helper AI and support. */
export function PlatformsTab() {
  const catalogRead = useRead(api.getPlatformCatalog, '');
  const configsRead = useRead(api.getProviderConfigs, '');
  const parserRead = useRead(api.getParserSetting, '');
  const catalog: PlatformCatalogEntry[] = Array.isArray(catalogRead.data) ? catalogRead.data : [];
  const configs: ProviderConfig[] = Array.isArray(configsRead.data) ? configsRead.data : [];
  const [parser, setParser] = useState('auto');
  const [highlight, setHighlight] = useExpiring('', 1600);
  const [failedTests, setFailedTests] = useState<FailedTest[]>([]);
  const cardRefs = useRef<Record<string, HTMLDivElement | null>>({});
  const reloadConfigs = configsRead.reload;

  useEffect(() => {
    if (parserRead.data !== null) setParser(typeof parserRead.data === 'string' ? parserRead.data : 'auto');
  }, [parserRead.data]);

  const configOf = (id: string) => configs.find((c) => c.provider === id);
  const recordTest = useCallback((provider: string, result: ConnectionTestResult | null, error: string) => {
    setFailedTests((cur) => {
      const rest = cur.filter((f) => f.provider !== provider);
      if (result?.ok) return rest;
      return [...rest, { provider, message: error || result?.message || '' }];
    });
  }, []);

  if (catalog.length === 0) {
    return catalogRead.error ? (
      <ReadFailure className="py-10 text-sm" lead="平台清单加载失败：" error={catalogRead.error} onRetry={() => void catalogRead.reload()} />
    ) : (
      <p className="py-10 text-center text-sm text-muted-foreground">平台清单加载中…</p>
    );
  }

  return (
    <div className="space-y-4">
      {configsRead.error && (
        <ReadFailure lead="已保存的平台配置读取失败（下方状态可能不准）：" error={configsRead.error} onRetry={() => void configsRead.reload()} />
      )}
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
      {parserRead.error && (
        <ReadFailure lead="解析模型设置读取失败：" error={parserRead.error} onRetry={() => void parserRead.reload()} />
      )}
      <ParserSection catalog={catalog} configs={configs} parser={parser} setParser={setParser} />
      <SupportSection configs={configs} failedTests={failedTests} />
    </div>
  );
}
