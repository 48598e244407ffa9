import { Loader2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { api } from '../../api/general';
import type { BrandInsights, FactCheckPlan, MatrixCell, ProjectMetrics, QuestionMatrix } from '../../api/types';
import { AiExplainButton } from '../../components/AiExplainButton';
import { InfoTip } from '../../components/InfoTip';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnGhost, btnPrimary, btnSecondary } from '../../components/ui';
import {
  BANDS,
  barWidths,
  factCheckView,
  isPortraitNote,
  matrixBand,
  pct0,
  portraitChangeLines,
  yuan,
  type FactCheckView,
} from '../../lib/analysisPanels';
import { errorText } from '../../lib/bridge';
import { failureText } from '../../lib/message';
import { platformName } from '../../lib/platforms';
import { usePanelData } from './usePanelData';

interface TabProps {
  projectId: string;
  metrics: ProjectMetrics;
  version: number;
}

/** The tab "竞品与问题": portrait, competitor board, question matrix, fact check and the latest round. */
export function CompetitionTab({ projectId, metrics, version }: TabProps) {
  const samples = metrics.score?.samples ?? 0;
  return (
    <div className="space-y-4">
      <Portrait projectId={projectId} samples={samples} version={version} />
      <CompetitorBoard projectId={projectId} version={version} />
      <Matrix projectId={projectId} version={version} />
      <FactCheck projectId={projectId} />
      <LatestTable metrics={metrics} />
    </div>
  );
}

const PanelError = ({ text }: { text: string }) => <p className="whitespace-pre-wrap break-words text-sm text-destructive">✗ {text}</p>;
const Empty = ({ children }: { children: ReactNode }) => (
  <p className="py-6 text-center text-sm text-muted-foreground">{children}</p>
);

const PORTRAIT_TIP =
  '从最新一轮探测快照中提取：AI 给品牌贴的标签（价格/质量/服务/口碑）、把你排在竞品之后时的原话、可疑的错误陈述。零新增探测，仅解析费用（厘级）。';

function Portrait({ projectId, samples, version }: { projectId: string; samples: number; version: number }) {
  const loaded = usePanelData(() => api.getBrandInsights(projectId, null), projectId, version);
  const [fresh, setFresh] = useState<{ doc: BrandInsights | null; error: string; version: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const [noData, setNoData] = useState(false);
  const current = fresh && fresh.version === version ? fresh : { doc: loaded.data, error: loaded.error, version };
  const doc = current.doc;

  async function regenerate() {
    if (samples <= 0) {
      setNoData(true);
      return;
    }
    setBusy(true);
    try {
      setFresh({ doc: await api.getBrandInsights(projectId, true), error: '', version });
    } catch (e) {
      setFresh({ doc, error: errorText(e), version });
    } finally {
      setBusy(false);
    }
  }

  const tags = doc?.insights?.tags ?? [];
  const comparisons = doc?.insights?.comparisons ?? [];
  const misconceptions = doc?.insights?.misconceptions ?? [];
  const changes = portraitChangeLines(doc?.trend ?? null);

  return (
    <SectionCard
      title="AI 眼中的品牌画像"
      tip={PORTRAIT_TIP}
      actions={
        <button type="button" className={btnSecondary} disabled={busy} onClick={() => void regenerate()}>
          {busy && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
          {doc ? '重新分析' : '生成分析'}
        </button>
      }
    >
      <div className="space-y-3 text-sm" data-testid="portrait">
        {noData && samples <= 0 && (
          <p className="text-muted-foreground">还没有探测数据——点右上角「立即探测」完成一轮后，再来生成 AI 眼中的品牌画像。</p>
        )}
        {current.error &&
          (isPortraitNote(current.error) ? (
            <p className="text-muted-foreground">{current.error}</p>
          ) : (
            <PanelError text={current.error} />
          ))}
        {doc && (
          <>
            {changes.length > 0 && (
              <p className="flex flex-wrap gap-x-3 text-xs">
                <span className="text-muted-foreground">较上一次变化：</span>
                {changes.map((c) => (
                  <span key={c}>{c}</span>
                ))}
              </p>
            )}
            {typeof doc.samples === 'number' && doc.samples !== samples && (
              <p className="text-xs text-warning">
                探测数据已更新（分析基于 {doc.samples} 样本，当前 {samples}），建议重新分析。
              </p>
            )}
            {tags.length + comparisons.length + misconceptions.length === 0 ? (
              <p className="text-muted-foreground">本轮快照没有提取到有效内容（可能是提及太少）——换更多问题或跑一轮新探测后再试。</p>
            ) : (
              <div className="grid gap-3 lg:grid-cols-3">
                <div>
                  <h4 className="mb-1 font-medium">品牌标签</h4>
                  <ul className="space-y-1.5">
                    {tags.slice(0, 18).map((t, i) => (
                      <li key={i}>
                        <span className="mr-1 rounded bg-muted px-1.5 py-0.5 text-xs">
                          {t.dimension}
                          {t.verdict ? ` · ${t.verdict}` : ''}
                        </span>
                        <span className="text-muted-foreground">
                          {t.platform ?? ''}：{t.quote ?? ''}
                        </span>
                      </li>
                    ))}
                  </ul>
                </div>
                <div>
                  <h4 className="mb-1 font-medium">竞争语境（被比下去时 AI 怎么说）</h4>
                  <ul className="space-y-1.5 text-muted-foreground">
                    {comparisons.map((c, i) => (
                      <li key={i}>
                        {c.platform ?? ''}：{c.quote ?? ''}
                      </li>
                    ))}
                  </ul>
                </div>
                <div>
                  <h4 className="mb-1 font-medium">可疑陈述（建议核实并纠正）</h4>
                  <ul className="space-y-1.5">
                    {misconceptions.map((m, i) => (
                      <li key={i}>
                        <p>{m.claim}</p>
                        {m.quote && (
                          <p className="text-xs text-muted-foreground">
                            {m.platform ?? ''}：{m.quote}
                          </p>
                        )}
                      </li>
                    ))}
                  </ul>
                </div>
              </div>
            )}
          </>
        )}
      </div>
    </SectionCard>
  );
}

const BOARD_TIP = '把品牌和竞品放在同一标尺下对比：声量份额（SOV）、同题胜率、被截流问题。竞品名单在「项目」页配置。';
const BOARD_FOCUS =
  '解读竞争格局：SOV 与同题胜率的差距说明什么；被截流问题反映什么、优先夺回哪几题；给出 1-2 条可执行的下一步动作。';

function CompetitorBoard({ projectId, version }: { projectId: string; version: number }) {
  const { data, error, reload } = usePanelData(() => api.getCompetitorStats(projectId), projectId, version);
  const ready = !!data && data.configured && (data.samples ?? 0) > 0;
  const competitors = data?.competitors ?? [];
  const bars = ready ? [{ name: '本品牌', rate: data.brandMentionRate ?? 0 }, ...competitors.map((c) => ({ name: c.name, rate: c.mentionRate ?? 0 }))] : [];
  const widths = barWidths(bars.map((b) => b.rate));
  const hijacked = data?.hijackedQuestions ?? [];
  const figures = ready
    ? {
        samples: data.samples,
        sov: pct0(data.sov),
        brandMentionRate: pct0(data.brandMentionRate),
        winRate: pct0(data.winRate),
        wins: data.wins,
        losses: data.losses,
        hijacks: data.hijacks,
        competitors: competitors.map((c) => ({ name: c.name, mentionRate: pct0(c.mentionRate), mentions: c.mentions, hijacks: c.hijacks })),
        hijackedQuestions: hijacked.slice(0, 10).map((q) => ({ question: q.question, hijacks: q.hijacks })),
        summary: [
          `SOV 声量份额 ${pct0(data.sov)}`,
          `同题胜率 ${pct0(data.winRate)}（胜 ${data.wins} / 负 ${data.losses} / 被截流 ${data.hijacks}）`,
          `品牌提及率 ${pct0(data.brandMentionRate)}，对比样本 ${data.samples}`,
        ],
      }
    : null;
  return (
    <SectionCard
      title="竞品对标"
      tip={BOARD_TIP}
      actions={figures && <AiExplainButton projectId={projectId} metricKey="competitor-board" title="竞品对标" figures={figures} focus={BOARD_FOCUS} />}
    >
      <div data-testid="competitor-board" className="space-y-4 text-sm">
        {error && <ReadFailure error={error} onRetry={() => void reload()} />}
        {!data ? null : !data.configured ? (
          <div className="py-4 text-center">
            <p className="font-medium">还没有配置竞品</p>
            <p className="mt-1 text-muted-foreground">到「项目」页填写竞品名单后，这里会给出声量份额（SOV）、同题胜率与被截流问题清单</p>
          </div>
        ) : !ready ? (
          <Empty>竞品对标将随下一轮探测生成数据</Empty>
        ) : (
          <>
            <div className="grid gap-3 sm:grid-cols-3">
              <Figure
                label="SOV 声量份额"
                tip="品牌提及次数 ÷（品牌 + 竞品提及总次数）。衡量 AI 回答里「提到谁更多」的份额声量，50% 表示与全部竞品平分秋色。"
                value={pct0(data.sov)}
                testId="sov"
              />
              <Figure
                label="同题胜率"
                tip="品牌先于所有竞品被提及的样本 ÷ 有品牌或竞品在场的样本。胜 = 品牌第 1 位；负 = 竞品在前；被截流 = 品牌缺席而竞品在场。"
                value={pct0(data.winRate)}
                note={`胜 ${data.wins} · 负 ${data.losses} · 被截流 ${data.hijacks}`}
                testId="win-rate"
              />
              <Figure label="对比样本" value={String(data.samples)} note={`品牌提及率 ${pct0(data.brandMentionRate)}`} testId="board-samples" />
            </div>
            <div className="space-y-1.5" data-testid="board-bars">
              {bars.map((b, i) => (
                <div key={b.name} className="flex items-center gap-2 text-xs">
                  <span className="w-24 shrink-0 truncate">{b.name}</span>
                  <div className="h-2.5 flex-1 rounded-full bg-muted">
                    <div
                      className={`h-full rounded-full ${i === 0 ? 'bg-primary' : 'bg-amber-500'}`}
                      style={{ width: `${widths[i]}%` }}
                    />
                  </div>
                  <span className="w-12 text-right tabular-nums">{pct0(b.rate)}</span>
                </div>
              ))}
            </div>
            {hijacked.length > 0 && (
              <div>
                <h4 className="mb-1 font-medium">被截流问题</h4>
                <ul className="space-y-1">
                  {hijacked.slice(0, 6).map((q) => (
                    <li key={q.questionId} className="flex flex-wrap justify-between gap-2">
                      <span>{q.question || '(问题已删除)'}</span>
                      <span className="text-xs text-muted-foreground">
                        {Object.entries(q.platforms)
                          .map(([p, n]) => `${platformName(p)} ×${n}`)
                          .join('  ')}
                      </span>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <p className="text-xs text-faint">口径：基于最新一轮探测样本；竞品识别来自解析结果（LLM 解析输出竞品名单，启发式首现兜底）。</p>
          </>
        )}
      </div>
    </SectionCard>
  );
}

function Figure({ label, tip, value, note, testId }: { label: string; tip?: string; value: string; note?: string; testId: string }) {
  return (
    <div className="rounded-lg border border-border p-3" data-testid={testId}>
      <p className="flex items-center gap-1 text-xs text-muted-foreground">
        {label}
        {tip && <InfoTip text={tip} />}
      </p>
      <p className="mt-1 text-xl font-bold tabular-nums">{value}</p>
      {note && <p className="text-xs text-muted-foreground">{note}</p>}
    </div>
  );
}

const MATRIX_TIP = '每行一个问题、每列一个平台，单元格是提及率。红色 = 该问题在该平台完全拿不到提及（失守），是内容优化的第一优先级。';

function Matrix({ projectId, version }: { projectId: string; version: number }) {
  const { data, error, reload } = usePanelData(() => api.getQuestionMatrix(projectId), projectId, version);
  const providers = data?.providers ?? [];
  const rows = data?.rows ?? [];
  const bandClass = (rate: number) => BANDS.find((b) => b.id === matrixBand(rate))!.className;
  const figures = {
    platforms: providers.map(platformName),
    rows: rows.map((r) => ({
      question: r.question || '(问题已删除)',
      overall: pct0(r.total.rate),
      cells: providers.map((p) => (r.cells[p] ? pct0(r.cells[p].rate) : '-')),
    })),
  };
  const columns = `minmax(12rem, 2fr) repeat(${providers.length + 1}, minmax(4.5rem, 1fr))`;
  return (
    <SectionCard
      title="问题 × 平台矩阵"
      tip={MATRIX_TIP}
      actions={rows.length > 0 && <AiExplainButton projectId={projectId} metricKey="question-matrix" title="问题 × 平台矩阵" figures={figures} />}
    >
      <div data-testid="question-matrix" className="text-sm">
        {error && <ReadFailure error={error} onRetry={() => void reload()} />}
        {!data ? null : rows.length === 0 ? (
          <Empty>还没有数据——探测完成后按问题展示各平台表现</Empty>
        ) : (
          <>
            <div className="overflow-x-auto">
              <div className="grid gap-1" style={{ gridTemplateColumns: columns }} role="table">
                <div className="text-xs text-muted-foreground" role="columnheader">
                  问题
                </div>
                {providers.map((p) => (
                  <div key={p} className="text-center text-xs text-muted-foreground" role="columnheader">
                    {platformName(p)}
                  </div>
                ))}
                <div className="text-center text-xs text-muted-foreground" role="columnheader">
                  整体
                </div>
                {rows.map((r) => (
                  <MatrixRow key={r.questionId} row={r} providers={providers} bandClass={bandClass} />
                ))}
              </div>
            </div>
            <div className="mt-3 flex flex-wrap items-center gap-3 text-xs">
              {BANDS.map((b) => (
                <span key={b.id} className="flex items-center gap-1">
                  <span className={`inline-block h-3 w-3 rounded ${b.className}`} />
                  {b.label}
                </span>
              ))}
            </div>
            <p className="mt-2 text-xs text-faint">数据取各平台最新一轮探测；悬停单元格查看提及次数与平均名次。</p>
          </>
        )}
      </div>
    </SectionCard>
  );
}

function MatrixRow({
  row,
  providers,
  bandClass,
}: {
  row: QuestionMatrix['rows'][number];
  providers: string[];
  bandClass: (rate: number) => string;
}) {
  const cell = (c: MatrixCell | undefined, key: string) =>
    c ? (
      <div
        key={key}
        role="cell"
        className={`rounded px-1 py-1 text-center text-xs tabular-nums ${bandClass(c.rate ?? 0)}`}
        title={`${c.mentioned}/${c.samples} 次提及${typeof c.avgRank === 'number' ? ` · 平均名次 ${c.avgRank.toFixed(1)}` : ''}`}
      >
        {Math.round((c.rate ?? 0) * 100)}%
      </div>
    ) : (
      <div key={key} role="cell" className="rounded bg-muted px-1 py-1 text-center text-xs text-faint">
        -
      </div>
    );
  return (
    <>
      <div role="rowheader" className="truncate py-1 text-xs" title={row.question || '(问题已删除)'}>
        {row.question || '(问题已删除)'}
      </div>
      {providers.map((p) => cell(row.cells[p], p))}
      {cell(row.total, '__total')}
    </>
  );
}

const FACT_TIP =
  '用事实类问题（成立年份、参数、价格、服务范围等）在各平台各问一遍，把回答与「项目」页的业务描述比对，找出 AI 的错误陈述。每题 1 次采样，费用计入每月预算。';

function FactCheck({ projectId }: { projectId: string }) {
  const [plan, setPlan] = useState<FactCheckPlan | null>(null);
  const [result, setResult] = useState<FactCheckView | null>(null);
  const [busy, setBusy] = useState<'' | 'prepare' | 'run'>('');
  const [error, setError] = useState('');

  async function act(kind: 'prepare' | 'run') {
    setBusy(kind);
    setError('');
    try {
      if (kind === 'prepare') setPlan(await api.prepareFactCheck(projectId));
      else if (plan) setResult(factCheckView(await api.runFactCheck(projectId, plan.questions)));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy('');
    }
  }
  const reset = () => {
    setPlan(null);
    setResult(null);
    setError('');
  };

  return (
    <SectionCard title="AI 事实/异议核查" tip={FACT_TIP}>
      <div className="space-y-3 text-sm" data-testid="fact-check">
        {!plan && (
          <button type="button" className={btnSecondary} disabled={busy !== ''} onClick={() => void act('prepare')}>
            {busy === 'prepare' && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
            {busy === 'prepare' ? '生成检测方案中…' : '生成检测方案'}
          </button>
        )}
        {plan && !result && (
          <>
            <p>
              将用 {plan.platforms.join('、')} 各问一遍以下 {plan.questions.length} 道事实题（每题 1 次采样），预估费用 ¥{yuan(plan.estCost)}
            </p>
            <ol className="list-decimal space-y-0.5 pl-5">
              {plan.questions.map((q, i) => (
                <li key={i}>{q}</li>
              ))}
            </ol>
            <div className="flex gap-2">
              <button type="button" className={btnPrimary} disabled={busy !== ''} onClick={() => void act('run')}>
                {busy === 'run' && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
                确认并检测
              </button>
              <button type="button" className={btnGhost} disabled={busy !== ''} onClick={reset}>
                取消
              </button>
            </div>
          </>
        )}
        {result && (
          <>
            <p className="flex flex-wrap gap-x-4">
              <span>
                共 {result.totalAnswers} 条回答，{result.correctCount} 条与事实源一致
              </span>
              <span className={result.discrepancies.length ? 'text-destructive' : ''}>{result.discrepancies.length} 条可疑陈述</span>
              <span className="text-muted-foreground">费用 ¥{yuan(result.cost)}</span>
            </p>
            {result.discrepancies.length === 0 ? (
              <p className="text-success">✓ 未发现与业务描述冲突的陈述。</p>
            ) : (
              <ul className="space-y-2">
                {result.discrepancies.map((d, i) => (
                  <li key={i} className="rounded-md border border-border p-2">
                    <p className="text-xs text-muted-foreground">
                      {d.platform} {d.question ? `· ${d.question}` : ''}
                    </p>
                    <p>
                      <span className="text-destructive">AI 说：</span>
                      {d.said}
                    </p>
                    <p>
                      <span className="text-success">应为：</span>
                      {d.correction}
                    </p>
                  </li>
                ))}
              </ul>
            )}
            <button type="button" className={btnGhost} onClick={reset}>
              取消
            </button>
          </>
        )}
        {error && <p className="whitespace-pre-wrap break-words text-destructive">{error}</p>}
      </div>
    </SectionCard>
  );
}

function LatestTable({ metrics }: { metrics: ProjectMetrics }) {
  const rows = metrics.latest ?? [];
  const rank = (v: number | null) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(1) : '-');
  const senti = (v: number | null) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(2) : '-');
  return (
    <SectionCard title="最新一轮对比">
      {rows.length === 0 ? (
        <Empty>还没有数据——探测完成后按平台对比</Empty>
      ) : (
        <div className="overflow-x-auto">
          <table className="w-full text-sm" data-testid="latest-table">
            <thead>
              <tr className="text-left text-xs text-muted-foreground">
                <th className="py-1.5 font-normal">平台</th>
                <th className="py-1.5 font-normal">提及率</th>
                <th className="py-1.5 font-normal">首提率</th>
                <th className="py-1.5 font-normal">Top3</th>
                <th className="py-1.5 font-normal">名次</th>
                <th className="py-1.5 font-normal">情绪分</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.provider} className="border-t border-border tabular-nums">
                  <td className="py-1.5">{platformName(r.provider)}</td>
                  <td>{pct0(r.mentionRate)}</td>
                  <td>{pct0(r.firstRate)}</td>
                  <td>{pct0(r.top3Rate)}</td>
                  <td>{rank(r.avgRank)}</td>
                  <td>{senti(r.sentiment)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </SectionCard>
  );
}
