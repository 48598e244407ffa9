import { useState } from 'react';
import { api } from '../../api/general';
import { InfoTip } from '../../components/InfoTip';
import { MessageLine } from '../../components/MessageLine';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, field } from '../../components/ui';
import { barWidth, canReview, missingScoresText, reviewLength, reviewScore, scoreTextTone, scoreTone } from '../../lib/audit';
import { failureText } from '../../lib/message';

/** The model's object as it came: any key may be missing or of another type. */
interface Review {
  score?: unknown;
  facts?: unknown;
  faq?: unknown;
  quotable?: unknown;
  brand?: unknown;
  strengths?: unknown;
  fixes?: unknown;
}

const DIMENSIONS: { key: 'facts' | 'faq' | 'quotable' | 'brand'; label: string; tip: string }[] = [
  { key: 'facts', label: '事实密度', tip: '具体数字/参数/日期等可验证事实的数量——AI 引用偏好可核实的内容。' },
  { key: 'faq', label: '问答适配', tip: '是否有明确的「问题 → 直接回答」结构，AI 最常摘录这种形态。' },
  { key: 'quotable', label: '可摘录性', tip: '是否存在能被 AI 整句引用的结论句（如「X 适合 Y 人群，核心优势是 Z」）。' },
  { key: 'brand', label: '品牌关联', tip: '品牌与核心卖点的绑定是否清晰（AI 靠这些关联决定何时提到你）。' },
];

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : []);

/** The parser model's review of a pasted article; the model's words are shown as text only. */
export function ContentReviewTab() {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [review, setReview] = useState<Review | null>(null);
  const [msg, setMsg] = useState('');

  async function analyse() {
    setBusy(true);
    setMsg('');
    try {
      const answer: unknown = await api.reviewContent(text.trim());
      setReview(answer && typeof answer === 'object' ? (answer as Review) : {});
    } catch (e) {
      setReview(null);
      setMsg(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <SectionCard title="内容优化 · 发布前 GEO 体检" tip="解析模型按四个维度给粘贴的文章打分并给出改写建议；只分析你粘贴的文本，不抓取任何网页。">
      <textarea
        className={`h-48 w-full ${field} p-3 text-sm`}
        aria-label="文章草稿"
        placeholder="粘贴文章草稿（≥100 字）——软文、FAQ 页、产品介绍都可以…"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="mt-2 flex items-center justify-between gap-3">
        <span className="text-xs text-muted-foreground">{reviewLength(text)} 字 · 产生一次解析调用（厘级费用）</span>
        <button type="button" className={btnPrimary} disabled={busy || !canReview(text)} onClick={() => void analyse()}>
          {busy ? '分析中…' : '分析可引用性'}
        </button>
      </div>
      <MessageLine msg={msg} />
      {review && <ReviewView review={review} />}
    </SectionCard>
  );
}

function ReviewView({ review }: { review: Review }) {
  const total = reviewScore(review.score);
  const missing = [...(total === null ? ['总分'] : []), ...DIMENSIONS.filter((d) => reviewScore(review[d.key]) === null).map((d) => d.label)];
  return (
    <div className="mt-4 space-y-3" data-testid="content-review">
      <p className="text-sm">
        可引用性总分：
        <span className={`text-xl font-semibold ${total === null ? 'text-muted-foreground' : scoreTextTone(total)}`}>
          {total === null ? '—' : Math.round(total)}
        </span>
      </p>
      <MessageLine msg={missingScoresText(missing)} className="text-xs" />
      {DIMENSIONS.map((d) => {
        const score = reviewScore(review[d.key]);
        return (
          <div key={d.key} className="flex items-center gap-2 text-xs" data-testid="review-dimension">
            <span className="flex w-24 shrink-0 items-center gap-1">
              {d.label}
              <InfoTip text={d.tip} />
            </span>
            <div className="h-2 flex-1 rounded bg-muted">
              {score !== null && <div className={`h-2 rounded ${scoreTone(score)}`} style={{ width: `${barWidth(score)}%` }} />}
            </div>
            <span className="w-10 text-right">{score === null ? '—' : Math.round(score)}</span>
          </div>
        );
      })}
      <div>
        <p className="text-sm font-medium">容易被 AI 引用的优点</p>
        <ul className="mt-1 space-y-0.5 text-xs text-success">
          {texts(review.strengths).map((s, i) => (
            <li key={i} className="whitespace-pre-wrap break-words">
              ✓ {s}
            </li>
          ))}
        </ul>
      </div>
      <div>
        <p className="text-sm font-medium">改写建议</p>
        <ul className="mt-1 space-y-0.5 text-xs text-primary">
          {texts(review.fixes).map((s, i) => (
            <li key={i} className="whitespace-pre-wrap break-words">
              → {s}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
