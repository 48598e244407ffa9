import { ChevronDown, ChevronRight } from 'lucide-react';
import { useRef } from 'react';
import type { PlatformCatalogEntry, ProviderConfig } from '../../../api/types';
import { CopyButton } from '../../../components/CopyButton';
import { btnGhost, btnPrimary, btnSecondary, card } from '../../../components/ui';
import { errorHint } from '../../../lib/errorHints';
import { failureText, messageTone } from '../../../lib/message';
import { platformName } from '../../../lib/platforms';
import { KEY_UNREADABLE, KEY_UNREADABLE_HINT, platformStatus, STATUS_CHIPS, TIER_BADGES, type PlatformStatus } from '../../../lib/settings';
import { hasPlatformGuide, useGuide } from '../../../stores/guide';
import { usePlatformCard, type TestRecorder } from './usePlatformCard';

const KEY_FORMS: Record<string, string> = {
  ark: 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx',
  qwen: 'sk-xxxxxxxxxxxxxxxx',
  kimi: 'sk-xxxxxxxxxxxxxxxx',
  zhipu: 'xxxxxxxxxxxxxxxx.xxxxxxxx',
  yuanbao: 'sk-xxxxxxxxxxxxxxxx',
  deepseek: 'sk-xxxxxxxxxxxxxxxx',
  wenxin: 'bce-v3/ALTAK-xxxxxxxx/xxxxxxxx',
};

const DOT: Record<PlatformStatus, string> = {
  ok: 'bg-success',
  bad: 'bg-destructive',
  paused: 'bg-warning',
  unreadable: 'bg-destructive',
  unset: 'bg-faint',
};

/** One platform's card: its state in the header row, the key, address and model form when opened. */
export function PlatformCard({
  entry,
  config,
  highlighted,
  reload,
  onTested,
}: {
  entry: PlatformCatalogEntry;
  config: ProviderConfig | undefined;
  highlighted: boolean;
  reload: () => Promise<void>;
  onTested: TestRecorder;
}) {
  const openGuide = useGuide((s) => s.open);
  const form = usePlatformCard(entry, config, reload, onTested);
  const addressRef = useRef<HTMLInputElement>(null);
  const { open, setOpen, key, setKey, baseUrl, setBaseUrl, model, setModel, models, modelsNote, showList, setShowList } = form;
  const { busy, step, error, test, saved, confirmClear } = form;
  const status = platformStatus(config);
  const tier = TIER_BADGES[entry.tier];
  const hint = test && !test.ok ? errorHint(test.message, entry.id) : null;
  const guideFor = hint?.guide ?? entry.id;

  return (
    <div
      className={`${card} transition-shadow ${highlighted ? 'ring-2 ring-primary' : ''}`}
      data-platform={entry.id}
      aria-label={entry.name}
    >
      <div
        role="button"
        tabIndex={0}
        className="flex cursor-pointer flex-wrap items-center gap-x-3 gap-y-1.5 px-4 py-3"
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => e.key === 'Enter' && setOpen((o) => !o)}
      >
        {open ? <ChevronDown className="h-4 w-4 text-faint" /> : <ChevronRight className="h-4 w-4 text-faint" />}
        <span className={`h-2 w-2 rounded-full ${DOT[status]}`} title={STATUS_CHIPS[status]} />
        <span className="font-semibold">{entry.name}</span>
        {tier && (
          <span className="rounded bg-muted px-1.5 py-0.5 text-[11px] text-muted-foreground" title={tier.tip}>
            {tier.label}
          </span>
        )}
        {status === 'unreadable' ? (
          <span className="text-xs text-destructive" title={KEY_UNREADABLE_HINT}>
            {KEY_UNREADABLE}
          </span>
        ) : (
          <span className="font-mono text-xs text-muted-foreground">{config?.hasKey ? config.maskedKey : '未设置'}</span>
        )}
        <span className="text-xs text-faint">{config?.model || entry.defaultModel}</span>
        {config?.paused && <span className="text-xs text-warning">已暂停</span>}
        {status === 'bad' && <span className="text-xs text-destructive">Key 异常</span>}
        {test &&
          (test.ok ? (
            <span className="text-xs text-success">✓ {test.latencyMs}ms</span>
          ) : (
            <button
              type="button"
              className="text-xs text-destructive hover:underline"
              onClick={(e) => {
                e.stopPropagation();
                setOpen(true);
              }}
            >
              ✗ 失败，点此查看
            </button>
          ))}
        <span className="ml-auto flex items-center gap-1.5" onClick={(e) => e.stopPropagation()}>
          <button type="button" className={btnGhost} title="发送最小请求验证 key 与模型" disabled={!!busy} onClick={() => void form.onTest()}>
            {busy === 'test' ? '测试中' : '测试'}
          </button>
          {config?.hasKey && (
            <>
              <button
                type="button"
                className={btnGhost}
                title={config.paused ? '恢复该平台的探测' : '暂停后该平台不再参与探测（key 保留）'}
                onClick={() => void form.togglePause()}
              >
                {config.paused ? '恢复' : '暂停'}
              </button>
              <button
                type="button"
                className={`${btnGhost} ${confirmClear ? 'text-destructive' : ''}`}
                title={confirmClear ? '再次点击确认清空' : '清空该平台全部配置（key/模型/地址），恢复未配置状态'}
                onClick={() => void form.clear()}
              >
                {confirmClear ? '确认清空' : '清空'}
              </button>
            </>
          )}
        </span>
      </div>
      {open && (
        <div className="space-y-3 border-t border-border px-4 py-4 text-sm">
          {status === 'unreadable' && <p className="rounded-md bg-destructive/5 px-3 py-2 text-xs text-destructive">💡 {KEY_UNREADABLE_HINT}</p>}
          <label className="block">
            <span className="mb-1 block text-xs text-muted-foreground">
              API Key（{config?.hasKey ? '留空保持不变；填入新值则替换' : '必填'}）
            </span>
            <input
              type="password"
              autoComplete="off"
              className="w-full rounded-md border border-input bg-background px-2.5 py-1.5 font-mono"
              placeholder={`${KEY_FORMS[entry.id] ?? 'sk-xxxxxxxx'}（填写后失焦自动保存并检测）`}
              value={key}
              onChange={(e) => setKey(e.target.value)}
              onBlur={(e) => form.onKeyBlur(e.relatedTarget !== null && e.relatedTarget === addressRef.current)}
            />
          </label>
          <label className="block">
            <span className="mb-1 block text-xs text-muted-foreground">接口地址（高级，留空用平台默认）</span>
            <input
              ref={addressRef}
              className="w-full rounded-md border border-input bg-background px-2.5 py-1.5 font-mono"
              placeholder={entry.baseUrl}
              value={baseUrl}
              onChange={(e) => setBaseUrl(e.target.value)}
              onBlur={form.onAddressBlur}
            />
          </label>
          <div>
            <span className="mb-1 block text-xs text-muted-foreground">模型</span>
            <div className="flex gap-2">
              <div className="relative flex-1">
                <input
                  aria-label="模型"
                  className="w-full rounded-md border border-input bg-background px-2.5 py-1.5 pr-8 font-mono"
                  placeholder={entry.defaultModel}
                  value={model}
                  onChange={(e) => setModel(e.target.value)}
                />
                <button
                  type="button"
                  aria-label="选择模型"
                  className="absolute right-1 top-1 px-1.5 text-faint hover:text-foreground"
                  onClick={() => setShowList((s) => !s)}
                >
                  ▾
                </button>
                {showList && models.length > 0 && (
                  <ul className="absolute z-10 mt-1 max-h-56 w-full overflow-auto rounded-md border border-border bg-popover py-1 shadow-lg">
                    {models.map((m) => (
                      <li key={m}>
                        <button
                          type="button"
                          className="w-full px-2.5 py-1 text-left font-mono text-xs hover:bg-accent"
                          onClick={() => {
                            setModel(m);
                            setShowList(false);
                          }}
                        >
                          {m}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
              <button type="button" className={btnSecondary} disabled={!!busy} onClick={() => void form.onFetch()}>
                {busy === 'fetch' ? '拉取中…' : '↻ 拉取模型列表'}
              </button>
            </div>
            {modelsNote && <p className="mt-1 text-xs text-muted-foreground">{modelsNote}</p>}
          </div>
          {entry.calibreNote && (
            <p className="rounded-md bg-muted px-3 py-2 text-xs text-muted-foreground">
              <span className="font-medium text-foreground">口径说明</span> {entry.calibreNote}
            </p>
          )}
          {test && !test.ok && (
            <div className="flex flex-wrap items-start gap-2 text-xs">
              <span className="min-w-0 flex-1 break-words text-destructive">
                {hint ? `💡 ${hint.hint}（原始错误：${test.message}）` : messageTone(test.message) === 'failure' ? test.message : failureText(test.message)}
              </span>
              <CopyButton text={`${platformName(entry.id)}：${test.message}`} />
              {hasPlatformGuide(guideFor) && (
                <button type="button" className="text-primary hover:underline" onClick={() => openGuide(guideFor)}>
                  查看指引
                </button>
              )}
            </div>
          )}
          {test?.ok && test.message && <p className="text-xs text-success">{test.message}</p>}
          {step && <p className="text-xs text-primary">{step}</p>}
          {error && <p className="break-words text-xs text-destructive">{error}</p>}
          <div className="flex flex-wrap items-center gap-2">
            <button type="button" className={btnSecondary} disabled={!!busy} onClick={() => void form.onTest()}>
              {busy === 'test' ? '测试中' : '测试连接'}
            </button>
            <button type="button" className={btnPrimary} disabled={!!busy} onClick={() => void form.onSave()}>
              {busy === 'save' ? '保存中…' : '保存'}
            </button>
            {saved && <span className="text-xs text-success">✓ 已加密保存</span>}
            {hasPlatformGuide(entry.id) && (
              <button type="button" className="ml-auto text-xs text-primary hover:underline" onClick={() => openGuide(entry.id)}>
                开通指引
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
