import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/general';
import type { AuditDetail, AuditListItem } from '../../api/types';
import { MessageLine } from '../../components/MessageLine';
import { Modal } from '../../components/Modal';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { SiteVerification } from '../../components/SiteVerification';
import { btnPrimary, btnSecondary, card, field } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { useRead } from '../../hooks/useRead';
import {
  deltaMark,
  recheckSummary,
  recheckText,
  recommendedBaseline,
  rounded,
  scoreTextTone,
} from '../../lib/audit';
import { listen } from '../../lib/bridge';
import { formatDateTime } from '../../lib/format';
import { failureText } from '../../lib/message';
import { previewOpenedText, previewReport } from '../../lib/reportPreview';
import { offerFile } from '../../lib/savedFiles';
import { AuditCompare } from './AuditCompare';
import { AuditReport } from './AuditReport';
import { ScopeBlock } from './ScopeBlock';
import { ScoreTrend } from './ScoreTrend';

/** Exports one audit and opens it in the preview; the outcome as a message. */
export async function exportAudit(auditId: string): Promise<string> {
  try {
    const path = await api.exportSiteAudit(auditId);
    // The preview first: a browser opens its tab only right after the click, not after a download.
    const preview = await previewReport(path);
    await offerFile(path, false);
    return previewOpenedText('体检报告', preview);
  } catch (e) {
    return failureText(e, '导出体检报告失败：');
  }
}

export function SiteAuditTab({ projectId }: { projectId: string }) {
  const [url, setUrl] = useState('');
  const typed = useRef(false);
  const [current, setCurrent] = useState<AuditDetail | null>(null);
  const [running, setRunning] = useState(false);
  const [stage, setStage] = useState('');
  const [msg, setMsg, succeeded] = useFlash();
  const [picking, setPicking] = useState<AuditListItem | null>(null);
  const [pair, setPair] = useState<{ baseId: string; targetId: string } | null>(null);
  // A verification just passed makes the scope block read the domain again.
  const [verified, setVerified] = useState(0);

  const history = useRead(
    projectId
      ? async () => {
          const list = await api.listSiteAudits(projectId, 20);
          return Array.isArray(list) ? list : [];
        }
      : null,
    projectId,
  );
  const audits = history.data ?? [];
  const loadAudits = history.reload;

  useEffect(() => {
    if (!projectId) return;
    // Only a suggestion for the address box: without it the box stays empty for the user to type.
    api.getProject(projectId).then(
      (p) => {
        if (!typed.current && p?.website) setUrl(p.website);
      },
      () => undefined,
    );
  }, [projectId]);

  useEffect(() => listen<{ stage?: string }>('site-audit-progress', (e) => typeof e?.stage === 'string' && setStage(e.stage)), []);

  async function run() {
    const address = url.trim();
    if (!address) {
      setMsg('请先输入要体检的官网地址');
      return;
    }
    setRunning(true);
    setStage('准备抓取…');
    setMsg('');
    setCurrent(null);
    try {
      const result = (await api.runSiteAudit(projectId, address, null)) as AuditDetail;
      setCurrent(result);
      await loadAudits();
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setRunning(false);
      setStage('');
    }
  }

  async function open(id: string) {
    try {
      setCurrent(await api.getSiteAudit(id));
      succeeded();
    } catch (e) {
      setMsg(failureText(e));
    }
  }

  const recheck = recheckSummary(audits);
  const newestOwn = audits.find((a) => !a.isCompetitor);

  return (
    <div className="space-y-4">
      <SectionCard title="官网 GEO 体检">
        <p className="mb-3 text-xs text-muted-foreground">
          仅可体检已通过所有权验证的自有站点；抓取严格遵守 robots.txt，只读取公开页面（首页与少量站内链接），不提交任何表单或数据。
        </p>
        <div className="flex flex-wrap gap-2">
          <input
            className={`min-w-[260px] flex-1 ${field} px-3 py-1.5 text-sm`}
            aria-label="官网地址"
            placeholder="https://www.example.com（需先完成站点验证）"
            value={url}
            onChange={(e) => {
              typed.current = true;
              setUrl(e.target.value);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !running) void run();
            }}
          />
          <button type="button" className={btnPrimary} disabled={running} onClick={() => void run()}>
            {running ? '体检中…' : '开始体检'}
          </button>
        </div>
        {running && stage && <p className="mt-2 text-xs text-primary">{stage}</p>}
        <MessageLine msg={msg} />
        {recheck && (
          <div className="mt-3 flex flex-wrap items-center gap-2 rounded-md bg-muted px-3 py-2 text-sm" data-testid="recheck">
            <span>{recheckText(recheck)}</span>
            <span className={recheck.diff > 0 ? 'text-success' : recheck.diff < 0 ? 'text-destructive' : 'text-muted-foreground'}>
              {deltaMark(recheck.diff, '（持平）')}
            </span>
            <button type="button" className="text-primary hover:underline" onClick={() => setPair({ baseId: recheck.older.id, targetId: recheck.newer.id })}>
              查看完整对比
            </button>
          </div>
        )}
        {history.data && (
          <p className="mt-3 text-xs text-muted-foreground">
            {newestOwn
              ? `本项目官网最近一次体检：${rounded(newestOwn.score)} 分（${formatDateTime(newestOwn.createdAt)}）`
              : '本项目官网还没有体检记录'}
          </p>
        )}
        <div className="mt-3 space-y-3">
          <SiteVerification url={url} onVerified={() => setVerified((n) => n + 1)} />
          <ScopeBlock key={verified} url={url} />
        </div>
      </SectionCard>

      {current && <AuditReport audit={current} onExport={() => void exportAudit(current.id).then(setMsg)} />}

      <SectionCard title="体检历史" subtitle="点击任意记录回看完整报告；同 URL 多次体检可对比整改前后的分数变化。">
        {history.error && <ReadFailure className="mb-2 text-sm" error={history.error} onRetry={() => void history.reload()} />}
        {history.data === null ? null : audits.length === 0 ? (
          <p className="text-xs text-muted-foreground">暂无体检记录</p>
        ) : (
          <ul className="divide-y divide-border">
            {audits.map((a) => (
              <li key={a.id} className="flex flex-wrap items-center gap-3 py-2 text-sm" data-testid="audit-row">
                <button type="button" className="flex min-w-0 flex-1 items-center gap-3 text-left hover:text-primary" onClick={() => void open(a.id)}>
                  <span className={`w-10 shrink-0 font-semibold ${scoreTextTone(a.score)}`}>{rounded(a.score)}</span>
                  <span className="min-w-0 flex-1 truncate">{a.url}</span>
                  <span className="shrink-0 text-xs text-muted-foreground">{formatDateTime(a.createdAt)}</span>
                </button>
                {a.isCompetitor && <span className="rounded bg-warning/15 px-1.5 text-xs text-warning">竞品</span>}
                {a.hasAi && <span className="rounded bg-primary/10 px-1.5 text-xs text-primary">AI 评审</span>}
                <button type="button" className="text-xs text-primary hover:underline" onClick={() => void exportAudit(a.id).then(setMsg)}>
                  导出报告
                </button>
                {audits.length > 1 && (
                  <button type="button" className="text-xs text-primary hover:underline" onClick={() => setPicking(a)}>
                    对比
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
        {audits.length === 1 && (
          <p className="mt-2 text-xs text-muted-foreground">
            已保存 1 次体检——再体检一次后，记录旁会出现「对比」按钮，可查看哪些问题已改善、哪些仍待整改。
          </p>
        )}
      </SectionCard>

      {audits.length > 0 && (
        <section className={`${card} p-5`}>
          <p className="mb-2 text-xs text-muted-foreground">总分趋势（每次体检一个点，0-100）。整改措施生效后曲线应逐步上移。</p>
          <ScoreTrend audits={audits} />
        </section>
      )}

      {picking && (
        <ComparePicker
          audits={audits}
          target={picking}
          onPick={(baseId) => {
            setPair({ baseId, targetId: picking.id });
            setPicking(null);
          }}
          onClose={() => setPicking(null)}
        />
      )}
      {pair && <AuditCompare baseId={pair.baseId} targetId={pair.targetId} onClose={() => setPair(null)} />}
    </div>
  );
}

function ComparePicker({
  audits,
  target,
  onPick,
  onClose,
}: {
  audits: AuditListItem[];
  target: AuditListItem;
  onPick: (baseId: string) => void;
  onClose: () => void;
}) {
  const recommended = recommendedBaseline(audits, target);
  const others = audits.filter((a) => a.id !== target.id);
  return (
    <Modal
      title={`这条（${rounded(target.score)} 分 · ${formatDateTime(target.createdAt)}）要和哪一次对比？`}
      onClose={onClose}
      footer={
        <button type="button" className={btnSecondary} onClick={onClose}>
          取消
        </button>
      }
    >
      <p className="mb-2 text-xs text-muted-foreground">点选另一条体检记录即可生成对比（带「上次」标记的是推荐项）。</p>
      <ul className="space-y-1">
        {others.map((a) => (
          <li key={a.id}>
            <button
              type="button"
              className="flex w-full items-center gap-3 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent"
              onClick={() => onPick(a.id)}
            >
              <span className={`w-10 font-semibold ${scoreTextTone(a.score)}`}>{rounded(a.score)}</span>
              <span className="min-w-0 flex-1 truncate">{a.url}</span>
              <span className="text-xs text-muted-foreground">{formatDateTime(a.createdAt)}</span>
              {a.id === recommended && <span className="rounded bg-primary/10 px-1.5 text-xs text-primary">上次</span>}
            </button>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
