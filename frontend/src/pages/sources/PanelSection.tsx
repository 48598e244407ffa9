import { useCallback, useEffect, useMemo, useState } from 'react';
import { api } from '../../api/general';
import type { PanelConfig, PanelTestLine } from '../../api/types';
import { MessageLine } from '../../components/MessageLine';
import { Modal } from '../../components/Modal';
import { SectionCard } from '../../components/SectionCard';
import { btnGhost, btnPrimary, btnSecondary } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { formatDateTime } from '../../lib/format';
import { failureText } from '../../lib/message';
import {
  importMessage,
  panelLogFiles,
  recommendedLogs,
  remoteName,
  siteArchives,
  type ImportSummary,
  type PanelLogFile,
} from '../../lib/sources';

interface Explanation {
  text?: string;
  source?: string;
  cached?: boolean;
}

const EXAMPLE_ADDRESS = 'https://1.2.3.4:8888';
const input = 'w-full rounded-md border border-border bg-card px-2.5 py-1.5 text-sm';

function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export function PanelSection({
  projectId,
  imported,
  onPulled,
  onReport,
}: {
  projectId: string;
  imported: Set<string>;
  onPulled: (importId: string | null) => Promise<void>;
  onReport: (fileName: string) => void;
}) {
  const [config, setConfig] = useState<PanelConfig | null>(null);
  const [url, setUrl] = useState('');
  const [key, setKey] = useState('');
  const [insecure, setInsecure] = useState(false);
  const [busy, setBusy] = useState('');
  const [msg, setMsg] = useFlash();
  const [showLog, setShowLog] = useState(false);
  const [testLog, setTestLog] = useState<PanelTestLine[]>([]);
  const [files, setFiles] = useState<PanelLogFile[] | null>(null);
  const [listMsg, setListMsg, listSucceeded] = useFlash();
  const [history, setHistory] = useState<PanelLogFile | null>(null);
  const [explainLabels, setExplainLabels] = useState(false);
  const [explanation, setExplanation] = useState<Explanation | null>(null);

  const loadConfig = useCallback(async () => {
    try {
      const c = await api.getBtPanelConfig();
      setConfig(c);
      return c;
    } catch (e) {
      setMsg(failureText(e));
      return null;
    }
  }, [setMsg]);

  useEffect(() => {
    void loadConfig().then((c) => {
      if (c) {
        setUrl(c.url ?? '');
        setInsecure(!!c.insecure);
      }
    });
  }, [loadConfig]);

  const loadTestLog = useCallback(async () => {
    try {
      const log = await api.getBtPanelTestLog();
      setTestLog(Array.isArray(log) ? log : []);
    } catch (e) {
      setMsg(failureText(e));
    }
  }, [setMsg]);

  const configured = !!config?.url && !!config?.hasKey;

  async function save() {
    if (!url.trim()) {
      setMsg(`✗ 请填写面板地址（含端口，如 ${EXAMPLE_ADDRESS}）`);
      return;
    }
    setBusy('save');
    try {
      // The key is write-only: a blank field sends "" and keeps the stored key.
      await api.saveBtPanelConfig(url.trim(), key, insecure);
      setKey('');
      setMsg('✓ 配置已保存（密钥加密存本机）');
      await loadConfig();
    } catch (e) {
      setMsg(failureText(e, '保存失败：'));
    } finally {
      setBusy('');
    }
  }

  const loadFiles = useCallback(async () => {
    setListMsg('');
    try {
      const c = await loadConfig();
      if (!c?.url || !c.hasKey) return;
      setFiles(panelLogFiles(await api.classifyBtLogs()));
    } catch (e) {
      setListMsg(failureText(e));
    }
  }, [loadConfig, setListMsg]);

  async function test() {
    setBusy('test');
    try {
      const r = (await api.testBtPanel(url.trim() || null, key || null, insecure)) as { files?: number; sample?: string[] };
      const samples = Array.isArray(r?.sample) && r.sample.length > 0 ? r.sample.join('、') : '空';
      setMsg(`✓ 连接成功：/www/wwwlogs/ 可访问（${r?.files ?? 0} 个文件，如 ${samples}）`);
      if (showLog) void loadTestLog();
      await loadFiles();
    } catch (e) {
      setMsg(failureText(e));
      void loadTestLog();
    } finally {
      setBusy('');
    }
  }

  async function pull(file: PanelLogFile) {
    const name = remoteName(file);
    setBusy(`pull:${name}`);
    setListMsg('');
    try {
      const s = (await api.pullBtLog(projectId, name)) as ImportSummary;
      setListMsg(
        importMessage(`已拉取并解析：${file.name}（有效 ${s.parsedLines} 行，爬虫访问 ${s.crawlerHits} 次、AI 引荐 ${s.referrerHits} 次）`, s),
      );
      await onPulled(s.importId ?? null);
    } catch (e) {
      setListMsg(failureText(e));
    } finally {
      setBusy('');
    }
  }

  async function explain() {
    setBusy('explain');
    try {
      // A second click asks again instead of taking the cached reading.
      setExplanation((await api.explainBtLogsAi(explanation !== null)) as Explanation);
      listSucceeded();
    } catch (e) {
      setListMsg(failureText(e, 'AI 解读失败：'));
    } finally {
      setBusy('');
    }
  }

  const rootFiles = useMemo(() => (files ?? []).filter((f) => !f.relPath), [files]);
  const recommended = useMemo(() => recommendedLogs(files ?? []), [files]);
  const labels = useMemo(() => {
    const seen = new Map<string, string>();
    for (const f of files ?? []) if (f.label && !seen.has(f.label)) seen.set(f.label, f.note);
    return [...seen.entries()];
  }, [files]);

  function fileActions(f: PanelLogFile) {
    const name = remoteName(f);
    return (
      <span className="flex items-center justify-end gap-1.5">
        {f.analyzable ? (
          <button type="button" className={btnSecondary} disabled={!!busy} onClick={() => void pull(f)}>
            {busy === `pull:${name}` ? '拉取中…' : '拉取并分析'}
          </button>
        ) : (
          <span className="text-xs text-faint">不适合分析</span>
        )}
        {imported.has(f.name) && (
          <button type="button" className={btnGhost} onClick={() => onReport(f.name)}>
            查看报告
          </button>
        )}
      </span>
    );
  }

  const archives = history ? siteArchives(history, files ?? []) ?? [] : [];

  return (
    <SectionCard
      title={
        <>
          宝塔面板自动拉取
          <span className={`ml-2 rounded px-1.5 py-0.5 text-xs font-normal ${configured ? 'bg-success/15 text-success' : 'bg-muted text-muted-foreground'}`}>
            {configured ? '已配置' : '未配置'}
          </span>
        </>
      }
    >
      <div className="grid gap-2 md:grid-cols-2">
        <label className="text-xs text-muted-foreground">
          面板地址
          <input className={input} placeholder={EXAMPLE_ADDRESS} value={url} onChange={(e) => setUrl(e.target.value)} />
        </label>
        <label className="text-xs text-muted-foreground">
          API 密钥
          <input
            className={input}
            type="password"
            autoComplete="new-password"
            value={key}
            onChange={(e) => setKey(e.target.value)}
          />
          {config?.hasKey && <span className="mt-0.5 block text-faint">API 密钥已保存（输入新值可覆盖）</span>}
        </label>
      </div>
      <label className="mt-2 flex items-center gap-2 text-xs">
        <input type="checkbox" checked={insecure} onChange={(e) => setInsecure(e.target.checked)} />
        忽略 HTTPS 证书校验（仅面板用自签名证书或只能以 IP 访问时勾选；勾选后请尽快改回）
      </label>
      <p className="mt-2 rounded-md bg-muted/50 px-3 py-2 text-xs text-muted-foreground">
        面板地址就是在浏览器里打开宝塔面板的地址：协议 + IP 或域名 + 端口，例如 {EXAMPLE_ADDRESS}，不要带安全入口路径。API 密钥在面板「设置 → API
        接口」中开启后复制，并把本机的出口 IP 加入 API 白名单。
      </p>
      <div className="mt-3 flex flex-wrap items-center gap-2">
        <button type="button" className={btnPrimary} disabled={!!busy} onClick={() => void save()}>
          保存
        </button>
        <button type="button" className={btnSecondary} disabled={!!busy} onClick={() => void test()}>
          测试连接
        </button>
        <button
          type="button"
          className={btnGhost}
          onClick={() => {
            if (!showLog) void loadTestLog();
            setShowLog(!showLog);
          }}
        >
          {showLog ? '收起连接日志' : '查看连接日志（最近 20 次）'}
        </button>
      </div>
      <MessageLine msg={msg} className="mt-2 text-sm" />
      {showLog && (
        <ul className="mt-2 space-y-1 rounded-md bg-muted/40 px-3 py-2 text-xs" data-testid="panel-test-log">
          {testLog.length === 0 ? (
            <li className="text-muted-foreground">暂无记录</li>
          ) : (
            testLog.map((t, i) => (
              <li key={i} className="break-words">
                <span className={t.ok ? 'text-success' : 'text-destructive'}>{t.ok ? '✓' : '✗'}</span> {formatDateTime(t.time)} · {t.target} ·{' '}
                {t.message}
              </li>
            ))
          )}
        </ul>
      )}

      <div className="mt-4 flex flex-wrap items-center gap-2 border-t border-border pt-4">
        <button
          type="button"
          className={btnSecondary}
          disabled={!configured || !!busy}
          title={configured ? undefined : '先配置面板地址与 API 密钥'}
          onClick={() => void loadFiles()}
        >
          拉取日志列表
        </button>
        {files && (
          <>
            <button type="button" className={btnGhost} onClick={() => setExplainLabels(!explainLabels)}>
              这些日志都是什么？
            </button>
            <button type="button" className={btnGhost} disabled={!!busy} onClick={() => void explain()}>
              AI 解读
            </button>
          </>
        )}
      </div>
      <MessageLine msg={listMsg} className="mt-2 text-sm" />
      {explainLabels && (
        <ul className="mt-2 space-y-1 rounded-md bg-muted/40 px-3 py-2 text-xs">
          {labels.map(([label, note]) => (
            <li key={label}>
              <span className="font-medium">{label}</span>：{note}
            </li>
          ))}
        </ul>
      )}
      {explanation && (
        <div className="mt-2 rounded-md bg-primary/5 px-3 py-2 text-xs" data-testid="panel-explanation">
          <p className="mb-1 font-medium">
            {explanation.source === 'llm' ? 'AI 解读（解析模型通道，结果已缓存）' : '程序推断摘要（未配置解析 Key 时的兜底）'}
            {explanation.cached ? ' · 缓存' : ''}
          </p>
          <p className="whitespace-pre-wrap break-words leading-relaxed">{explanation.text ?? ''}</p>
        </div>
      )}
      {files && (
        <table className="mt-3 w-full text-left text-xs">
          <tbody>
            {rootFiles.map((f) => {
              const siteHistory = siteArchives(f, files);
              return (
                <tr key={remoteName(f)} className="border-b border-border/60" data-testid="panel-log">
                  <td className="break-all px-2 py-1.5 font-medium" title={f.note}>
                    {f.name}
                  </td>
                  <td className="whitespace-nowrap px-2 py-1.5">
                    {f.label}
                    {recommended.has(remoteName(f)) && <span className="ml-1.5 rounded bg-primary/15 px-1 text-primary">推荐</span>}
                  </td>
                  <td className="whitespace-nowrap px-2 py-1.5">{formatSize(f.size)}</td>
                  <td className="whitespace-nowrap px-2 py-1.5">{f.mtime > 0 ? formatDateTime(f.mtime) : ''}</td>
                  <td className="px-2 py-1.5">
                    {siteHistory && (
                      <button type="button" className={btnGhost} onClick={() => setHistory(f)}>
                        历史（{siteHistory.length}）
                      </button>
                    )}
                  </td>
                  <td className="px-2 py-1.5">{fileActions(f)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {history && (
        <Modal title={`${history.name.replace(/\.log$/i, '')} · 历史归档`} onClose={() => setHistory(null)} width={640}>
          {archives.length === 0 ? (
            <p className="text-muted-foreground">这个站点还没有历史归档——开启日志切割后，每天的归档会出现在这里。</p>
          ) : (
            <>
              <p className="mb-2 text-xs text-muted-foreground">{archives.length} 个 · 从晚到早 · 拉取自动解压</p>
              <ul className="divide-y divide-border/60 text-xs">
                {archives.map((a) => (
                  <li key={remoteName(a)} className="flex items-center gap-2 py-1.5">
                    <span className="min-w-0 flex-1 break-all">{remoteName(a)}</span>
                    <span className="whitespace-nowrap">{formatSize(a.size)}</span>
                    {fileActions(a)}
                  </li>
                ))}
              </ul>
            </>
          )}
          <MessageLine msg={listMsg} />
        </Modal>
      )}
    </SectionCard>
  );
}
