import { api } from '../../../api/general';
import type { PlatformCatalogEntry, ProviderConfig } from '../../../api/types';
import { SectionCard } from '../../../components/SectionCard';
import { btnPrimary, toneText } from '../../../components/ui';
import { useBusyTask } from '../../../hooks/useBusyTask';
import { useFlash } from '../../../hooks/useFlash';
import { successText } from '../../../lib/message';
import { KEY_UNREADABLE, keyUnreadable, PARSER_ORDER_TEXT, shortName } from '../../../lib/settings';

/** The platform that does the internal work: question generation, answer analysis, readings. */
export function ParserSection({
  catalog,
  configs,
  parser,
  setParser,
}: {
  catalog: PlatformCatalogEntry[];
  configs: ProviderConfig[];
  parser: string;
  setParser: (p: string) => void;
}) {
  const [msg, setMsg] = useFlash();
  const { busy, run } = useBusyTask<'save'>(setMsg);
  const configOf = (id: string) => configs.find((c) => c.provider === id);
  const hasKey = (id: string) => !!configOf(id)?.hasKey;
  const unreadable = (id: string) => keyUnreadable(configOf(id));
  return (
    <SectionCard title="辅助检测 AI" subtitle="内部任务专用">
      <p className="mb-3 text-xs leading-relaxed text-muted-foreground">
        辅助检测 AI 负责 AI 生成问题、解析探测回答（提及 / 名次 / 情绪）与各类 AI 解读，只做内部任务，从不参与探测本身；选一家便宜稳定的已配置平台即可。
      </p>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <label htmlFor="parser-provider" className="text-muted-foreground">
          辅助平台
        </label>
        <select
          id="parser-provider"
          className="rounded-md border border-input bg-background px-2 py-1.5"
          value={parser}
          onChange={(e) => setParser(e.target.value)}
        >
          <option value="auto">自动（{PARSER_ORDER_TEXT}）</option>
          {catalog.map((p) => (
            <option key={p.id} value={p.id}>
              {shortName(p.name)}
              {hasKey(p.id) ? '（已配置）' : unreadable(p.id) ? `（${KEY_UNREADABLE}）` : '（未配置）'}
            </option>
          ))}
        </select>
        <button
          type="button"
          className={btnPrimary}
          disabled={!!busy}
          onClick={() =>
            void run('save', async () => {
              await api.setParserSetting(parser);
              return successText('辅助检测 AI 设置已保存');
            })
          }
        >
          保存
        </button>
        {msg && <span className={`text-xs ${toneText(msg)}`}>{msg}</span>}
      </div>
      {parser !== 'auto' &&
        !hasKey(parser) &&
        (unreadable(parser) ? (
          // The master key is shared: no other stored key can be read either, so there is nothing to fall back to.
          <p className="mt-2 text-xs text-warning">⚠ 该平台的 Key 无法读取，暂时不能用于辅助任务。</p>
        ) : (
          <p className="mt-2 text-xs text-warning">
            ⚠ 该平台尚未配置 key：实际执行时会自动回退到已配置平台（{PARSER_ORDER_TEXT} 顺序）。
          </p>
        ))}
    </SectionCard>
  );
}
