import { useCallback, useEffect, useState } from 'react';
import { cfApi, type BeforeAfter, type TopicSuggestion } from '../../api/contentFactory';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary } from '../../components/ui';
import { rateChangeText, ratePercent, topicBadge } from '../../lib/contentCheck';
import { formatShortTime } from '../../lib/format';
import { failureText, successText, warningText } from '../../lib/message';
import { showMessage } from '../../stores/message';
import { field } from './shared';

const NEEDS_PROJECT = '请先在「项目」页选择或创建项目';
const EMPTY_MESSAGE = '近一轮监测数据里没有缺席题和被截流题，选题清单为空';

/** Topics from the project's latest probe round, their addition to the pool and the before/after check. */
export function TopicsTab({ projectId }: { projectId: string }) {
  const [topics, setTopics] = useState<TopicSuggestion[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [added, setAdded] = useState<Set<string>>(new Set());

  const load = useCallback(async () => {
    if (!projectId) return;
    setLoading(true);
    try {
      const list = await cfApi.topicSuggestionsForProject(projectId);
      const items = Array.isArray(list) ? list : [];
      setTopics(items);
      if (items.length === 0) showMessage(EMPTY_MESSAGE);
    } catch (e) {
      showMessage(failureText(e, '选题加载失败: '));
    } finally {
      setLoading(false);
    }
  }, [projectId]);
  useEffect(() => void load(), [load]);

  async function addToPool(question: string) {
    try {
      const r = await cfApi.addTopicsToPool(projectId, [question]);
      showMessage(
        r && r.added > 0 ? successText('已加入下轮监测问题池') : warningText('该题已在监测问题池里，无需重复加入'),
      );
      setAdded((s) => new Set(s).add(question));
    } catch (e) {
      showMessage(failureText(e, '加入失败: '));
    }
  }

  if (!projectId) return <p className="py-10 text-center text-sm text-muted-foreground">{NEEDS_PROJECT}</p>;

  return (
    <div className="space-y-4">
      <SectionCard
        title="缺口选题"
        subtitle="按当前项目最新一轮监测数据：缺席题（全部平台未提及）排前写功能文，被截流题（提及了但名次落后）写对比横评文。"
        actions={
          <button type="button" className={btnSecondary} disabled={loading} onClick={() => void load()}>
            {loading ? '加载中…' : '刷新选题'}
          </button>
        }
      >
        {topics === null ? (
          <p className="text-sm text-muted-foreground">点击「刷新选题」从当前项目的最新一轮监测数据生成。</p>
        ) : topics.length === 0 ? (
          <p className="text-sm text-muted-foreground">
            近一轮监测数据里没有缺席题和被截流题。先在「看板」跑一轮探测，或等下一轮数据后再看。
          </p>
        ) : (
          <ul className="divide-y divide-border text-sm">
            {topics.map((t) => {
              const badge = topicBadge(t.reason);
              return (
                <li key={t.question} className="flex flex-wrap items-start gap-3 py-2" data-testid="cf-topic">
                  <span
                    className={`rounded px-1.5 text-xs ${badge === '缺席' ? 'bg-destructive/10 text-destructive' : 'bg-warning/15 text-warning'}`}
                  >
                    {badge}
                  </span>
                  <div className="min-w-0 flex-1">
                    <p className="break-words font-medium">{t.question}</p>
                    <p className="break-words text-xs text-muted-foreground">
                      {t.reason}
                      {t.suggested_form && ` · ${t.suggested_form}`}
                    </p>
                  </div>
                  <button
                    type="button"
                    className={btnSecondary}
                    title="加入问题池后，下一轮监测会探测这道题，写文发布后可在「闭环复测」查看提及率走势"
                    onClick={() => void addToPool(t.question)}
                  >
                    {added.has(t.question) ? '已加入' : '加入下轮监测'}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </SectionCard>
      <BeforeAfterCheck projectId={projectId} suggestions={(topics ?? []).map((t) => t.question)} />
    </div>
  );
}

function BeforeAfterCheck({ projectId, suggestions }: { projectId: string; suggestions: string[] }) {
  const [question, setQuestion] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<BeforeAfter | null>(null);

  async function query() {
    const q = question.trim();
    if (!q) {
      showMessage(warningText('先输入或从问题池选择要对比的问题'));
      return;
    }
    setBusy(true);
    try {
      const list = await cfApi.beforeAfterCompare(projectId, [q]);
      setResult((Array.isArray(list) ? list[0] : undefined) ?? { question: q, rounds: [] });
    } catch (e) {
      showMessage(failureText(e, '对比查询失败: '));
    } finally {
      setBusy(false);
    }
  }

  const rounds = result?.rounds ?? [];
  const change = rateChangeText(rounds.map((r) => r.mentionRate));
  return (
    <SectionCard
      title="闭环复测"
      subtitle="题目加入下轮监测并写文发布后，在这里查该问题的逐轮提及率走势，验证文章有没有把提及率拉起来。"
    >
      <div className="flex gap-2">
        <input
          className={field}
          list="cf-topic-questions"
          aria-label="对比问题"
          placeholder="输入要对比的问题（与监测问题池里的问法一致）"
          value={question}
          onChange={(e) => setQuestion(e.target.value)}
        />
        <datalist id="cf-topic-questions">
          {suggestions.map((s) => (
            <option key={s} value={s} />
          ))}
        </datalist>
        <button type="button" className={`${btnPrimary} shrink-0`} disabled={busy} onClick={() => void query()}>
          {busy ? '查询中…' : '查询走势'}
        </button>
      </div>
      {result && (
        <div className="mt-3 text-sm" data-testid="cf-before-after">
          {rounds.length === 0 ? (
            <p className="text-muted-foreground">这个问题还没有探测数据。</p>
          ) : (
            <>
              <ul className="flex flex-wrap gap-2">
                {rounds.map((r, i) => (
                  <li key={i} className="rounded-md bg-muted px-2 py-1" data-testid="cf-round">
                    <span className="font-semibold">{ratePercent(r.mentionRate)}</span>
                    <span className="ml-1 text-xs text-muted-foreground">{formatShortTime(r.runDate)}</span>
                  </li>
                ))}
              </ul>
              {change && <p className="mt-2 font-medium">{change}</p>}
            </>
          )}
        </div>
      )}
    </SectionCard>
  );
}
