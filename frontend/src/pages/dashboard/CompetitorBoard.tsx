import { api } from '../../api/general';
import { AiExplainButton } from '../../components/AiExplainButton';
import { InfoTip } from '../../components/InfoTip';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { barWidths, pct0 } from '../../lib/analysisPanels';
import { platformName } from '../../lib/platforms';
import { EmptyNote } from './EmptyNote';
import { usePanelData } from './usePanelData';

const BOARD_TIP = '把品牌和竞品放在同一标尺下对比：声量份额（SOV）、同题胜率、被截流问题。竞品名单在「项目」页配置。';
const BOARD_FOCUS =
  '解读竞争格局：SOV 与同题胜率的差距说明什么；被截流问题反映什么、优先夺回哪几题；给出 1-2 条可执行的下一步动作。';

export function CompetitorBoard({ projectId, version }: { projectId: string; version: number }) {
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
          <EmptyNote>竞品对标将随下一轮探测生成数据</EmptyNote>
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
