import type { ProbeProgressEvent } from '../api/types';

export type PlatformStatus = 'running' | 'done' | 'paused_429' | 'paused_fail' | 'failed';

export interface PlatformProgress {
  platform: string;
  status: PlatformStatus;
  ok: number;
  failed: number;
  total: number;
  qIndex: number;
  qTotal: number;
  sample: number;
  samples: number;
  question: string;
  isResume: boolean;
  lastError: string;
}

export type PlatformMap = Record<string, PlatformProgress>;

function emptyRow(platform: string): PlatformProgress {
  return {
    platform,
    status: 'running',
    ok: 0,
    failed: 0,
    total: 0,
    qIndex: 0,
    qTotal: 0,
    sample: 0,
    samples: 0,
    question: '',
    isResume: false,
    lastError: '',
  };
}

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/**
 * Applies one probe-progress event to the followed probe's rows. Returns the rows unchanged (same object)
 * when the event belongs to another task or cannot be read.
 */
export function applyProbeEvent(rows: PlatformMap, followedTaskId: string, e: ProbeProgressEvent): PlatformMap {
  if (!e || typeof e.platform !== 'string' || !e.platform) return rows;
  if (e.taskId && followedTaskId && e.taskId !== followedTaskId) return rows;
  const prev = rows[e.platform] ?? emptyRow(e.platform);
  let row: PlatformProgress;
  switch (e.event) {
    case 'platform_start':
      row = {
        ...emptyRow(e.platform),
        total: num(e.totalCalls) ?? 0,
        qTotal: num(e.questions) ?? 0,
        samples: num(e.samples) ?? 0,
        isResume: e.isResume === true,
      };
      break;
    case 'call_done': {
      const lastError = text(e.lastError);
      const ok = num(e.okCalls) ?? prev.ok;
      // A call that worked means the platform answers again: an earlier error (and its hint) no longer holds.
      const answeredAgain = !lastError && ok > prev.ok;
      row = {
        ...prev,
        status: 'running',
        ok,
        failed: num(e.failedCalls) ?? 0,
        total: num(e.totalCalls) ?? prev.total,
        qIndex: num(e.questionIndex) ?? prev.qIndex,
        qTotal: num(e.questionTotal) ?? prev.qTotal,
        sample: num(e.sample) ?? prev.sample,
        samples: num(e.samples) ?? prev.samples,
        question: text(e.question) ?? prev.question,
        isResume: typeof e.isResume === 'boolean' ? e.isResume : prev.isResume,
        lastError: lastError || (answeredAgain ? '' : prev.lastError),
      };
      break;
    }
    case 'platform_done': {
      const s = e.status;
      const lastError = text(e.lastError);
      row = {
        ...prev,
        status: s === 'paused_429' || s === 'paused_fail' || s === 'failed' ? s : 'done',
        ok: num(e.okCalls) ?? prev.ok,
        failed: num(e.failedCalls) ?? prev.failed,
        lastError: lastError ? lastError : prev.lastError,
      };
      break;
    }
    default:
      return rows;
  }
  return { ...rows, [e.platform]: row };
}

export function isPaused(row: PlatformProgress): boolean {
  return row.status === 'paused_429' || row.status === 'paused_fail';
}

export function probeHeading(rows: PlatformProgress[]): string {
  if (rows.length === 0 || rows.some((r) => r.status === 'running')) return '探测进行中';
  if (rows.every((r) => r.ok === 0)) return '探测失败';
  return rows.some(isPaused) ? '探测结束（有平台暂停）' : '探测完成';
}

/** The line under the heading of an ended round: what it produced and how many calls failed. */
export function probeEndText(rows: PlatformProgress[], analyzing: boolean): string {
  const failed = rows.reduce((n, r) => n + r.failed, 0);
  if (rows.every((r) => r.ok === 0)) {
    return failed > 0 ? `本轮没有任何调用成功（${failed} 次失败，原因见下方），未产生新数据。` : '本轮没有任何调用成功，未产生新数据。';
  }
  const lead = failed > 0 ? `全部平台已处理，其中 ${failed} 次调用失败（原因见下方）` : '全部平台已处理';
  return analyzing ? `${lead}——新数据解析中，完成后看板指标与图表自动刷新（无需切换项目）。` : `${lead}，数据已入看板并刷新完成。`;
}

/** The current step of a running row. */
export function probeStepText(row: PlatformProgress): string {
  if (row.qIndex <= 0) return '准备中…';
  if (row.isResume) return `补第 ${row.qIndex}/${row.qTotal} 次调用 ·「${row.question}…」`;
  // The index counts calls (questions × samples), so it is named as calls.
  return `第 ${row.qIndex}/${row.qTotal} 次调用 · 第 ${row.sample}/${row.samples} 次采样 ·「${row.question}…」`;
}

/** The closing line of a finished row. */
export function probeResultText(row: PlatformProgress): string {
  switch (row.status) {
    case 'paused_429':
      return `⏸ 连续限流暂停（已完成 ${row.ok} 次）`;
    case 'paused_fail':
      return `⏸ 连续失败暂停（成功 ${row.ok} · 失败 ${row.failed}）`;
    case 'failed':
      return `✗ 失败（成功 ${row.ok} · 失败 ${row.failed}）`;
    default:
      return `✓ 完成（${row.ok} 次调用${row.failed > 0 ? `，失败 ${row.failed}` : ''}）`;
  }
}

export const PROBE_KIND_LABELS = { manual: '手动探测', resume: '断点续跑', automation: '自动化探测' } as const;
export type ProbeKind = keyof typeof PROBE_KIND_LABELS;
