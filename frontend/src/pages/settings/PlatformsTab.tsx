import { ChevronDown, ChevronRight, Loader2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/general';
import type { ConnectionTestResult, PlatformCatalogEntry, ProviderConfig } from '../../api/types';
import { CopyButton } from '../../components/CopyButton';
import { MessageLine } from '../../components/MessageLine';
import { SectionCard } from '../../components/SectionCard';
import { btnGhost, btnPrimary, btnSecondary, card, toneText } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { errorText } from '../../lib/bridge';
import { copyText } from '../../lib/clipboard';
import { errorHint } from '../../lib/errorHints';
import { platformName } from '../../lib/platforms';
import {
  chooseModel,
  diagnosticsText,
  modelToSave,
  PARSER_ORDER_TEXT,
  platformStatus,
  shortName,
  STATUS_CHIPS,
  TIER_BADGES,
  type PlatformStatus,
} from '../../lib/settings';
import { hasPlatformGuide, useGuide } from '../../stores/guide';
import { failureText, messageTone, successText } from '../../lib/message';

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
  unset: 'bg-faint',
};

const CHIP: Record<PlatformStatus, string> = {
  ok: 'border-success/40 text-success',
  bad: 'border-destructive/40 text-destructive',
  paused: 'border-warning/40 text-warning',
  unset: 'border-border text-faint',
};

export interface FailedTest {
  provider: string;
  message: string;
}

export function PlatformsTab() {
  const [catalog, setCatalog] = useState<PlatformCatalogEntry[]>([]);
  const [configs, setConfigs] = useState<ProviderConfig[]>([]);
  const [parser, setParser] = useState('auto');
  const [highlight, setHighlight] = useState('');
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

  useEffect(() => {
    if (!highlight) return;
    const t = setTimeout(() => setHighlight(''), 1600);
    return () => clearTimeout(t);
  }, [highlight]);

  const configOf = (id: string) => configs.find((c) => c.provider === id);
  const configured = catalog.filter((p) => configOf(p.id)?.hasKey).length;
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
      <div className={`${card} flex flex-wrap items-center gap-2 px-4 py-3 text-xs`}>
        <span className="font-medium">
          已配置 {configured}/{catalog.length}
        </span>
        {catalog.map((p) => {
          const status = platformStatus(configOf(p.id));
          return (
            <button
              key={p.id}
              type="button"
              className={`rounded-full border px-2 py-0.5 ${CHIP[status]}`}
              onClick={() => {
                cardRefs.current[p.id]?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
                setHighlight(p.id);
              }}
            >
              {shortName(p.name)}
            </button>
          );
        })}
      </div>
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

type Busy = '' | 'save' | 'test' | 'fetch' | 'auto';

function PlatformCard({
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
  onTested: (provider: string, result: ConnectionTestResult | null, error: string) => void;
}) {
  const openGuide = useGuide((s) => s.open);
  const [open, setOpen] = useState(false);
  const [key, setKey] = useState('');
  const [baseUrl, setBaseUrl] = useState(config?.baseUrl ?? '');
  const [model, setModel] = useState(config?.model ?? '');
  const [models, setModels] = useState<string[]>([]);
  const [modelsNote, setModelsNote] = useState('');
  const [showList, setShowList] = useState(false);
  const [busy, setBusy] = useState<Busy>('');
  const [step, setStep] = useState('');
  const [error, setError] = useState('');
  const [test, setTest] = useState<{ ok: boolean; latencyMs: number; message: string } | null>(null);
  const [saved, setSaved] = useState(false);
  const [confirmClear, setConfirmClear] = useState(false);

  // The fields start from the stored values once they arrive.
  const loadedFor = useRef('');
  useEffect(() => {
    const sig = `${config?.baseUrl ?? ''}|${config?.model ?? ''}`;
    if (!config || loadedFor.current === sig) return;
    loadedFor.current = sig;
    setBaseUrl(config.baseUrl ?? '');
    setModel(config.model ?? '');
  }, [config]);

  useEffect(() => {
    if (!saved) return;
    const t = setTimeout(() => setSaved(false), 5000);
    return () => clearTimeout(t);
  }, [saved]);

  useEffect(() => {
    if (!confirmClear) return;
    const t = setTimeout(() => setConfirmClear(false), 3000);
    return () => clearTimeout(t);
  }, [confirmClear]);

  const status = platformStatus(config);
  const tier = TIER_BADGES[entry.tier];

  async function save(): Promise<boolean> {
    setError('');
    if (!key.trim() && !config?.hasKey) {
      setError(failureText('请先输入 API Key'));
      return false;
    }
    try {
      await api.setProviderKey(entry.id, key, modelToSave(model, config, entry), baseUrl.trim() || config?.baseUrl || '');
      setKey('');
      setSaved(true);
      await reload();
      return true;
    } catch (e) {
      setError(failureText(e));
      return false;
    }
  }

  async function fetchModels(typedKey: string | null): Promise<string> {
    try {
      const ids = await api.discoverModels(entry.id, typedKey, baseUrl.trim() || null);
      const list = Array.isArray(ids) ? ids : [];
      setModels(list);
      const now = new Date();
      setModelsNote(`已拉取 ${list.length} 个模型（${now.toLocaleTimeString('zh-CN', { hour12: false })} 更新），点 ▾ 下拉全量选择，也可手填`);
      const next = chooseModel(model.trim() || config?.model || '', list, entry.defaultModel);
      setModel(next);
      return next;
    } catch (e) {
      setModelsNote(`拉取未成功：${errorText(e)}（已保留原列表，也可手填）`);
      return model.trim() || config?.model || '';
    }
  }

  async function runTest(typedKey: string | null, modelName: string) {
    setError('');
    try {
      const r = await api.testProviderConnection(entry.id, typedKey, modelName, baseUrl.trim() || null);
      setTest(r);
      onTested(entry.id, r, '');
      if (!r.ok) setOpen(true);
    } catch (e) {
      const message = errorText(e);
      setTest({ ok: false, latencyMs: 0, message });
      onTested(entry.id, null, message);
      setOpen(true);
    }
    await reload();
  }

  async function onSave() {
    setBusy('save');
    await save();
    setBusy('');
  }

  async function onFetch() {
    setBusy('fetch');
    await fetchModels(key.trim() || null);
    setBusy('');
  }

  async function onTest() {
    setBusy('test');
    await runTest(key.trim() || null, model.trim() || config?.model || '');
    setBusy('');
  }

  // A newly typed key is saved, then the model list is fetched and the connection tested.
  async function onKeyBlur() {
    if (!key.trim() || busy) return;
    setBusy('auto');
    setStep('⏳ 检测到新 Key：保存中…');
    const ok = await save();
    if (ok) {
      setStep('⏳ 已保存：拉取模型列表…');
      const chosen = await fetchModels(null);
      const modelName = chosen || entry.defaultModel;
      if (modelName) {
        setStep(`⏳ 已保存：测试 ${modelName} 连接…`);
        await runTest(null, modelName);
      }
    }
    setStep('');
    setBusy('');
  }

  async function togglePause() {
    if (!config) return;
    try {
      await api.setProviderPaused(entry.id, !config.paused);
      await reload();
    } catch (e) {
      setError(failureText(e));
    }
  }

  async function onClear() {
    if (!confirmClear) {
      setConfirmClear(true);
      return;
    }
    setConfirmClear(false);
    try {
      await api.clearProviderConfig(entry.id);
      setTest(null);
      setModel('');
      setBaseUrl('');
      loadedFor.current = '';
      await reload();
    } catch (e) {
      setError(failureText(e));
    }
  }

  const hint = test && !test.ok ? errorHint(test.message) : null;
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
        <span className="font-mono text-xs text-muted-foreground">{config?.hasKey ? config.maskedKey : '未设置'}</span>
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
          <button type="button" className={btnGhost} title="发送最小请求验证 key 与模型" disabled={!!busy} onClick={() => void onTest()}>
            {busy === 'test' ? '测试中' : '测试'}
          </button>
          {config?.hasKey && (
            <>
              <button
                type="button"
                className={btnGhost}
                title={config.paused ? '恢复该平台的探测' : '暂停后该平台不再参与探测（key 保留）'}
                onClick={() => void togglePause()}
              >
                {config.paused ? '恢复' : '暂停'}
              </button>
              <button
                type="button"
                className={`${btnGhost} ${confirmClear ? 'text-destructive' : ''}`}
                title={confirmClear ? '再次点击确认清空' : '清空该平台全部配置（key/模型/地址），恢复未配置状态'}
                onClick={() => void onClear()}
              >
                {confirmClear ? '确认清空' : '清空'}
              </button>
            </>
          )}
        </span>
      </div>
      {open && (
        <div className="space-y-3 border-t border-border px-4 py-4 text-sm">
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
              onBlur={() => void onKeyBlur()}
            />
          </label>
          <label className="block">
            <span className="mb-1 block text-xs text-muted-foreground">接口地址（高级，留空用平台默认）</span>
            <input
              className="w-full rounded-md border border-input bg-background px-2.5 py-1.5 font-mono"
              placeholder={entry.baseUrl}
              value={baseUrl}
              onChange={(e) => setBaseUrl(e.target.value)}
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
              <button type="button" className={btnSecondary} disabled={!!busy} onClick={() => void onFetch()}>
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
            <button type="button" className={btnSecondary} disabled={!!busy} onClick={() => void onTest()}>
              {busy === 'test' ? '测试中' : '测试连接'}
            </button>
            <button type="button" className={btnPrimary} disabled={!!busy} onClick={() => void onSave()}>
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

function ParserSection({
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
  const [busy, setBusy] = useState(false);
  const hasKey = (id: string) => !!configs.find((c) => c.provider === id)?.hasKey;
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
              {hasKey(p.id) ? '（已配置）' : '（未配置）'}
            </option>
          ))}
        </select>
        <button
          type="button"
          className={btnPrimary}
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            try {
              await api.setParserSetting(parser);
              setMsg(successText('辅助检测 AI 设置已保存'));
            } catch (e) {
              setMsg(failureText(e));
            } finally {
              setBusy(false);
            }
          }}
        >
          保存
        </button>
        {msg && <span className={`text-xs ${toneText(msg)}`}>{msg}</span>}
      </div>
      {parser !== 'auto' && !hasKey(parser) && (
        <p className="mt-2 text-xs text-warning">
          ⚠ 该平台尚未配置 key：实际执行时会自动回退到已配置平台（{PARSER_ORDER_TEXT} 顺序）。
        </p>
      )}
    </SectionCard>
  );
}

function SupportSection({ configs, failedTests }: { configs: ProviderConfig[]; failedTests: FailedTest[] }) {
  const [msg, setMsg] = useState('');
  const [copying, setCopying] = useState(false);
  return (
    <SectionCard title="技术支持">
      <p className="text-xs text-muted-foreground">
        遇到问题联系支持：点「复制诊断信息」粘贴给我们，再点「打开日志位置」把 app.log 一并发送。
      </p>
      <div className="mt-3 flex flex-wrap items-center gap-2">
        <button
          type="button"
          className={btnSecondary}
          disabled={copying}
          onClick={async () => {
            setCopying(true);
            try {
              const info = await api.getDiagInfo();
              await copyText(diagnosticsText(info, configs, platformName, failedTests));
              setMsg(successText('诊断信息已复制——把「打开日志位置」里的 app.log 一起发给支持即可'));
            } catch (e) {
              setMsg(failureText(e, '复制失败：'));
            } finally {
              setCopying(false);
            }
          }}
        >
          {copying ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
          {copying ? '复制中…' : '复制诊断信息'}
        </button>
        <button
          type="button"
          className={btnSecondary}
          onClick={async () => {
            try {
              const info = await api.getDiagInfo();
              try {
                await api.revealItemInDir(info.logPath);
              } catch {
                await api.revealItemInDir(info.dataDir);
              }
            } catch (e) {
              setMsg(failureText(e, '打开失败：'));
            }
          }}
        >
          打开日志位置
        </button>
      </div>
      <MessageLine msg={msg} />
    </SectionCard>
  );
}
