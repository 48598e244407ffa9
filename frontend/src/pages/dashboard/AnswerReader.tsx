import { ChevronLeft, ChevronRight, Loader2, Maximize2 } from 'lucide-react';
import { useMemo, useRef, useState } from 'react';
import { api } from '../../api/general';
import type { DetailRow, ManualOverride, ProjectDetail } from '../../api/types';
import { ExternalLink } from '../../components/ExternalLink';
import { InfoTip } from '../../components/InfoTip';
import { Modal } from '../../components/Modal';
import { btnGhost, btnPrimary, btnSecondary, field } from '../../components/ui';
import { failureText, messageTone, successText } from '../../lib/message';
import { platformName } from '../../lib/platforms';
import {
  correctionPayload,
  correctionPrefill,
  groupLabel,
  highlightTerms,
  mentionCounts,
  mentionLabel,
  mentionMarks,
  overrideFromPayload,
  SENTIMENTS,
  sentimentLabel,
  splitHighlights,
  type CorrectionForm,
  type Segment,
  sampleNumber,
} from '../../lib/probeDetail';

/** Answers longer than this start folded. */
const FOLD_CHARS = 600;

const KIND_CLASS = {
  brand: 'rounded bg-primary/20 px-0.5 text-primary font-medium',
  competitor: 'rounded bg-amber-400/30 px-0.5',
  site: 'rounded bg-emerald-400/30 px-0.5',
} as const;

/** The answer as plain string segments; highlighted ones are spans, never markup built from the text. */
function Highlighted({ segments, prefix, active }: { segments: Segment[]; prefix: string; active: number | null }) {
  return (
    <>
      {segments.map((p, i) =>
        p.term ? (
          <mark
            key={i}
            id={`${prefix}-hit-${p.hit}`}
            data-kind={p.term.kind}
            className={`${KIND_CLASS[p.term.kind]} ${active === p.hit ? 'ring-2 ring-primary' : ''}`}
          >
            {p.text}
          </mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

function citedUrls(citations: unknown): string[] {
  if (!Array.isArray(citations)) return [];
  return citations
    .map((c) => (typeof c === 'string' ? c : c && typeof c === 'object' && 'url' in c ? String((c as { url: unknown }).url) : ''))
    .filter(Boolean);
}

export function AnswerReader({
  row,
  project,
  onBack,
  onCorrected,
}: {
  row: DetailRow;
  project: ProjectDetail | null;
  onBack: () => void;
  onCorrected: (o: ManualOverride) => void;
}) {
  const terms = useMemo(
    () =>
      project
        ? highlightTerms({ brandName: project.brandName, aliases: project.aliases ?? [], competitors: project.competitors ?? [], website: project.website ?? '' })
        : [],
    [project],
  );
  const segments = useMemo(() => splitHighlights(row.content, terms), [row.content, terms]);
  const counts = mentionCounts(segments);
  const brandLabel = counts.find((c) => c.kind === 'brand')?.label ?? counts[0]?.label ?? '';
  const [label, setLabel] = useState('');
  const focus = label || brandLabel;
  const marks = mentionMarks(segments, focus);
  const [active, setActive] = useState<number | null>(null);
  const [expanded, setExpanded] = useState(false);
  const [big, setBig] = useState(false);
  const textBox = useRef<HTMLDivElement>(null);
  const long = Array.from(row.content).length > FOLD_CHARS;

  function jump(hit: number) {
    setActive(hit);
    setExpanded(true);
    requestAnimationFrame(() => document.getElementById(`reader-hit-${hit}`)?.scrollIntoView({ block: 'center', behavior: 'smooth' }));
  }
  function step(dir: 1 | -1) {
    if (marks.length === 0) return;
    const at = marks.findIndex((m) => m.hit === active);
    const next = at < 0 ? (dir === 1 ? 0 : marks.length - 1) : (at + dir + marks.length) % marks.length;
    jump(marks[next].hit);
  }
  function jumpToEvidence(sentence: string) {
    const offset = row.content.indexOf(sentence.trim());
    let pos = 0;
    const hits: { hit: number; pos: number }[] = [];
    for (const p of segments) {
      if (p.term && p.term.kind === 'brand' && p.hit !== undefined) hits.push({ hit: p.hit, pos });
      pos += p.text.length;
    }
    const target = (offset >= 0 ? hits.find((h) => h.pos >= offset) : undefined) ?? hits[0];
    if (target) jump(target.hit);
  }

  const evidence = (row.details?.evidence ?? '')
    .split(/\n+/)
    .map((s) => s.trim())
    .filter(Boolean);
  const urls = citedUrls(row.citations);

  return (
    <div className="space-y-3" data-testid="answer-reader">
      <button type="button" className={btnGhost} onClick={onBack}>
        ← 返回列表
      </button>
      <div>
        <h4 className="font-medium">{row.question}</h4>
        <p className="mt-0.5 flex flex-wrap gap-x-2 text-xs text-muted-foreground">
          <span>{platformName(row.provider)}</span>
          <span>{groupLabel(row.group)}</span>
          <span>样本 {sampleNumber(row)}</span>
          <span>{mentionLabel(row)}</span>
          <span>{sentimentLabel(row.sentiment)}</span>
        </p>
      </div>
      {counts.length > 0 && (
        <p className="flex flex-wrap items-center gap-2 text-xs" data-testid="mention-counts">
          <span className="text-muted-foreground">品牌提及：</span>
          {counts.map((c) => (
            <button
              key={`${c.kind}:${c.label}`}
              type="button"
              className={`${KIND_CLASS[c.kind]} ${focus === c.label ? 'ring-1 ring-primary' : ''}`}
              onClick={() => {
                setLabel(c.label);
                setActive(null);
              }}
            >
              {c.label} ×{c.count}
            </button>
          ))}
        </p>
      )}
      {marks.length > 0 && (
        <div className="space-y-1">
          <p className="text-xs text-muted-foreground">定位条：{focus}的提及位置，点击刻度直达</p>
          <div className="flex items-center gap-2">
            <button type="button" className={`${btnGhost} h-6 px-1.5 text-xs`} onClick={() => step(-1)}>
              <ChevronLeft className="h-3.5 w-3.5" />
              上一处
            </button>
            <div className="relative h-4 flex-1 rounded bg-muted" data-testid="position-bar">
              {marks.map((m) => (
                <button
                  key={m.hit}
                  type="button"
                  aria-label={`第 ${m.hit + 1} 处`}
                  className={`absolute top-0 h-4 w-1.5 -translate-x-1/2 rounded ${active === m.hit ? 'bg-primary' : 'bg-primary/50'}`}
                  style={{ left: `${m.pct}%` }}
                  onClick={() => jump(m.hit)}
                />
              ))}
            </div>
            <button type="button" className={`${btnGhost} h-6 px-1.5 text-xs`} onClick={() => step(1)}>
              下一处
              <ChevronRight className="h-3.5 w-3.5" />
            </button>
          </div>
        </div>
      )}
      <div
        ref={textBox}
        className={`relative whitespace-pre-wrap break-words rounded-md border border-border p-3 leading-relaxed ${
          long && !expanded ? 'max-h-72 overflow-hidden' : ''
        }`}
        data-testid="answer-text"
      >
        <Highlighted segments={segments} prefix="reader" active={active} />
      </div>
      <div className="flex gap-2">
        {long && (
          <button type="button" className={btnSecondary} onClick={() => setExpanded((e) => !e)}>
            {expanded ? '收起' : '展开全文'}
          </button>
        )}
        <button type="button" className={btnSecondary} onClick={() => setBig(true)}>
          <Maximize2 className="h-3.5 w-3.5" />
          放大阅读
        </button>
      </div>
      {evidence.length > 0 && (
        <div className="text-sm">
          <p className="text-muted-foreground">证据句：</p>
          <ul className="space-y-1">
            {evidence.map((s, i) => (
              <li key={i}>
                <button type="button" className="text-left hover:text-primary" onClick={() => jumpToEvidence(s)}>
                  「{s}」
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      {urls.length > 0 && (
        <div className="text-xs">
          <p className="text-muted-foreground">引用链接：</p>
          <ul className="space-y-0.5">
            {urls.map((u, i) => (
              <li key={i} className="truncate">
                <ExternalLink url={u} />
              </li>
            ))}
          </ul>
        </div>
      )}
      <Correction key={row.snapshotId} row={row} onCorrected={onCorrected} />
      {big && (
        <Modal title="回答原文" width={960} onClose={() => setBig(false)}>
          <div className="max-h-[70vh] overflow-y-auto whitespace-pre-wrap break-words leading-relaxed">
            <Highlighted segments={segments} prefix="big" active={null} />
          </div>
        </Modal>
      )}
    </div>
  );
}

const CORRECTION_TIP = '人工复核结果仅作为审计记录保存（含备注），不回写看板聚合指标。用于标记解析错误、留档复盘。';

function Correction({ row, onCorrected }: { row: DetailRow; onCorrected: (o: ManualOverride) => void }) {
  const [form, setForm] = useState<CorrectionForm>(() => correctionPrefill(row));
  const [busy, setBusy] = useState(false);
  const [msg, setMsg] = useState('');
  const set = <K extends keyof CorrectionForm>(k: K, v: CorrectionForm[K]) => setForm((f) => ({ ...f, [k]: v }));

  async function save() {
    setBusy(true);
    setMsg('');
    const payload = correctionPayload(row.snapshotId, form);
    try {
      await api.setManualOverride(payload);
      onCorrected(overrideFromPayload(payload));
      setMsg(successText('已记录'));
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <section className="space-y-2 rounded-md border border-border p-3 text-sm" data-testid="manual-correction">
      <h4 className="flex items-center gap-1 font-medium">
        人工修正
        <InfoTip text={CORRECTION_TIP} />
      </h4>
      <div className="flex flex-wrap items-center gap-3">
        <label className="flex items-center gap-1">
          <input type="radio" name="corr-mentioned" checked={form.mentioned} onChange={() => set('mentioned', true)} />
          提及
        </label>
        <label className="flex items-center gap-1">
          <input type="radio" name="corr-mentioned" checked={!form.mentioned} onChange={() => set('mentioned', false)} />
          未提及
        </label>
        <label className="flex items-center gap-1">
          名次
          <input
            type="number"
            min={1}
            aria-label="名次"
            className={`w-16 ${field} px-2 py-0.5`}
            value={form.rank}
            onChange={(e) => set('rank', e.target.value)}
          />
        </label>
        <select
          aria-label="修正情绪"
          className={`${field} px-2 py-0.5`}
          value={form.sentiment}
          onChange={(e) => set('sentiment', e.target.value)}
        >
          {SENTIMENTS.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
      </div>
      <input
        className={`w-full ${field} px-2 py-1`}
        placeholder="备注（可选）"
        aria-label="备注（可选）"
        value={form.note}
        onChange={(e) => set('note', e.target.value)}
      />
      <div className="flex items-center gap-3">
        <button type="button" className={btnPrimary} disabled={busy} onClick={() => void save()}>
          {busy && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
          {busy ? '保存中…' : '保存修正'}
        </button>
        {msg && (
          <span className={messageTone(msg) === 'success' ? 'text-success' : 'whitespace-pre-wrap break-words text-destructive'} data-testid="correction-msg">
            {msg}
          </span>
        )}
      </div>
      {messageTone(msg) === 'success' && (
        // A correction is an audit record only: said where it was made, so nobody waits for the figures to move.
        <p className="text-xs text-muted-foreground" data-testid="correction-note">
          修正只作为审计记录保存，看板的提及率、名次与情绪等指标不会随之改变。
        </p>
      )}
    </section>
  );
}
