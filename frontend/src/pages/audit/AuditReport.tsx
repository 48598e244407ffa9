import { api } from '../../api/general';
import type { AuditCheck, AuditDetail, AuditGroup } from '../../api/types';
import { CopyButton } from '../../components/CopyButton';
import { MessageLine } from '../../components/MessageLine';
import { ScoreRing } from '../../components/ScoreRing';
import { SectionCard } from '../../components/SectionCard';
import { btnSecondary } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import {
  barWidth,
  fixList,
  PRIORITY_LABELS,
  STATUS_LABELS,
  scoreTone,
} from '../../lib/audit';
import { failureText, successText } from '../../lib/message';
import { offerFile } from '../../lib/savedFiles';

const STATUS_TONES: Record<string, string> = {
  pass: 'bg-success/15 text-success',
  warn: 'bg-warning/15 text-warning',
  fail: 'bg-destructive/15 text-destructive',
};

const pre = 'max-h-64 overflow-auto whitespace-pre-wrap break-words rounded-md bg-muted p-2 font-mono text-xs';

function StatusBadge({ status }: { status: string }) {
  return <span className={`shrink-0 rounded px-1.5 text-xs ${STATUS_TONES[status] ?? 'bg-muted'}`}>{STATUS_LABELS[status] ?? status}</span>;
}

export function GroupBar({ label, score }: { label: string; score: number }) {
  return (
    <div className="flex items-center gap-2 text-xs">
      <span className="w-24 shrink-0">{label}</span>
      <div className="h-2 flex-1 rounded bg-muted">
        <div className={`h-2 rounded ${scoreTone(score)}`} style={{ width: `${barWidth(score)}%` }} />
      </div>
      <span className="w-10 text-right">{Math.round(score)}</span>
    </div>
  );
}

function CheckLine({ c }: { c: AuditCheck }) {
  return (
    <li className="space-y-0.5 py-1.5 text-sm">
      <div className="flex items-start gap-2">
        <StatusBadge status={c.status} />
        <span className="font-medium">{c.title}</span>
      </div>
      <p className="whitespace-pre-wrap break-words text-xs text-muted-foreground">{c.detail}</p>
      {c.fix && <p className="whitespace-pre-wrap break-words text-xs text-primary">→ {c.fix}</p>}
    </li>
  );
}

/** Current and suggested file side by side, the suggestion with copy and download. */
function PolicyFile({ name, url, current, suggested }: { name: 'robots.txt' | 'llms.txt'; url: string; current?: string | null; suggested?: string | null }) {
  const [msg, setMsg] = useFlash();
  if (!suggested) return null;
  async function save() {
    try {
      const res = (await (name === 'robots.txt' ? api.savePolicyAssets(url, suggested, null) : api.savePolicyAssets(url, null, suggested))) as {
        paths?: string[];
      };
      const path = res?.paths?.[0] ?? '';
      if (path) await offerFile(path, false);
      setMsg(successText(`已保存到 reports 目录：${path}`));
    } catch (e) {
      setMsg(failureText(e, '保存失败：'));
    }
  }
  return (
    <div className="grid gap-2 md:grid-cols-2">
      <div>
        <p className="mb-1 text-xs font-medium">现状</p>
        <pre className={pre}>{current ? current : '（无文件）'}</pre>
      </div>
      <div>
        <p className="mb-1 flex items-center gap-2 text-xs font-medium">
          建议版 {name}
          <CopyButton text={suggested} title="复制建议版全文" />
          <button type="button" className="text-xs text-primary hover:underline" onClick={() => void save()}>
            下载
          </button>
        </p>
        <pre className={pre}>{suggested}</pre>
        <MessageLine msg={msg} />
      </div>
    </div>
  );
}

function groupChecks(groups: AuditGroup[], checks: AuditCheck[]) {
  return groups.map((g) => ({ group: g, checks: checks.filter((c) => c.group === g.key) }));
}

/** One audit: score, AI review, fix list, policy advice and every check. Every text is shown as text. */
export function AuditReport({ audit, onExport }: { audit: AuditDetail; onExport: () => void }) {
  const checks = Array.isArray(audit.checks) ? audit.checks : [];
  const groups = Array.isArray(audit.groups) ? audit.groups : [];
  const passed = checks.filter((c) => c.status === 'pass').length;
  const fixes = fixList(checks);
  const review = audit.ai;
  const policy = audit.policy;
  return (
    <div className="space-y-4" data-testid="audit-report">
      <SectionCard
        title="官网 GEO 体检总分"
        tip="五组检查按权重加权：AI 爬虫可达 30 / 结构化数据 25 / 内容结构 20 / 可引用信号 15 / 品牌与基础 10。每项 Pass 记满分、Warn 记一半、Fail 记零。"
        actions={
          <button type="button" className={btnSecondary} onClick={onExport}>
            导出报告
          </button>
        }
      >
        <div className="flex flex-wrap items-center gap-6">
          <ScoreRing score={audit.score} />
          <div className="min-w-[240px] flex-1 space-y-1.5">
            <p className="text-xs text-muted-foreground">
              检查 {checks.length} 项，通过 {passed} 项{typeof audit.pages === 'number' ? ` · 抓取 ${audit.pages} 页` : ''}
            </p>
            {groups.map((g) => (
              <GroupBar key={g.key} label={g.label} score={g.score} />
            ))}
          </div>
        </div>
      </SectionCard>

      {review && (
        <SectionCard
          title="AI 内容评审"
          tip="把官网正文交给解析模型，按「AI 引用友好度」打分并给建议；模型只基于实际抓取到的内容评价。无解析 key 或调用失败时此卡不显示，规则检查不受影响。"
        >
          <p className="text-sm">
            内容可引用度（AI 评估）：<span className="font-semibold">{typeof review.score === 'number' ? Math.round(review.score) : '—'}</span>
          </p>
          <ul className="mt-2 space-y-1 text-xs">
            {(review.strengths ?? []).map((s, i) => (
              <li key={`s${i}`} className="text-success">
                ✓ {s}
              </li>
            ))}
            {(review.fixes ?? []).map((s, i) => (
              <li key={`f${i}`} className="text-primary">
                → {s}
              </li>
            ))}
          </ul>
        </SectionCard>
      )}

      <SectionCard title="整改清单" subtitle="按「未通过 → 待优化」排序的可执行整改项。全部完成后重新体检，对比总分变化。">
        <p className="mb-1 text-xs text-muted-foreground">{fixes.length} 项待整改</p>
        <ul className="divide-y divide-border" data-testid="fix-list">
          {fixes.map((c) => (
            <CheckLine key={c.id} c={c} />
          ))}
        </ul>
      </SectionCard>

      {policy && (
        <SectionCard title="GEO 策略建议" tip="按建议修改并部署 robots.txt / llms.txt 后重新体检，确认生效。建议由本地规则引擎生成。">
          <ul className="space-y-2">
            {(policy.items ?? []).map((item) => (
              <li key={item.id} className="text-sm">
                <span className="mr-2 rounded bg-muted px-1.5 text-xs">{PRIORITY_LABELS[item.priority] ?? item.priority}</span>
                <span className="font-medium">{item.title}</span>
                <p className="whitespace-pre-wrap break-words text-xs text-muted-foreground">{item.detail}</p>
                {item.advice && <p className="whitespace-pre-wrap break-words text-xs text-primary">→ {item.advice}</p>}
              </li>
            ))}
          </ul>
          <div className="mt-3 space-y-3">
            <PolicyFile name="robots.txt" url={audit.url} current={policy.robots_current} suggested={policy.robots_suggested} />
            <PolicyFile name="llms.txt" url={audit.url} current={policy.llms_current} suggested={policy.llms_suggested} />
          </div>
        </SectionCard>
      )}

      <SectionCard title="检查项明细" subtitle={`每项状态：通过 / 待优化 / 未通过。共 ${checks.length} 项规则检查，全部本地判定。`}>
        {groupChecks(groups, checks).map(({ group, checks: list }) => (
          <div key={group.key} className="mb-3">
            <p className="flex items-center justify-between border-b border-border pb-1 text-sm font-medium">
              <span>{group.label}</span>
              <span className="text-xs text-muted-foreground">
                {list.filter((c) => c.status === 'pass').length} 通过 · {Math.round(group.score)}
              </span>
            </p>
            <ul className="divide-y divide-border">
              {list.map((c) => (
                <CheckLine key={c.id} c={c} />
              ))}
            </ul>
          </div>
        ))}
        <p className="mt-2 text-xs text-muted-foreground">抓取自 {audit.url} · 规则检查全部本地执行，AI 评审仅供参考</p>
      </SectionCard>
    </div>
  );
}
