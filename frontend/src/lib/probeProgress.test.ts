import { describe, expect, it } from 'vitest';
import type { ProbeProgressEvent } from '../api/types';
import {
  applyProbeEvent,
  probeEndText,
  probeHeading,
  probeResultText,
  probeStepText,
  type PlatformMap,
  type PlatformProgress,
} from './probeProgress';

const row = (over: Partial<PlatformProgress> = {}): PlatformProgress => ({
  platform: 'kimi',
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
  ...over,
});

const started: PlatformMap = { kimi: row({ total: 30, qTotal: 10, samples: 3, ok: 4, failed: 1, qIndex: 5, lastError: 'old' }) };

describe('applyProbeEvent', () => {
  it.each<[string, PlatformMap, string, ProbeProgressEvent, Partial<PlatformProgress> | 'ignored']>([
    ['platform_start resets the row', started, 't1',
      { taskId: 't1', platform: 'kimi', event: 'platform_start', totalCalls: 12, questions: 4, samples: 3, isResume: true },
      { status: 'running', ok: 0, failed: 0, total: 12, qTotal: 4, samples: 3, isResume: true, lastError: '', qIndex: 0 }],
    ['platform_start without totals', {}, 't1', { taskId: 't1', platform: 'kimi', event: 'platform_start' },
      { total: 0, qTotal: 0, samples: 0, isResume: false }],
    ['call_done takes the counters', started, 't1',
      { taskId: 't1', platform: 'kimi', event: 'call_done', okCalls: 6, failedCalls: 1, totalCalls: 30, questionIndex: 7,
        questionTotal: 30, sample: 2, samples: 3, question: '哪款', isResume: false, lastError: '' },
      { status: 'running', ok: 6, failed: 1, total: 30, qIndex: 7, qTotal: 30, sample: 2, question: '哪款', lastError: '' }],
    ['call_done: a platform that answers again drops its earlier error and hint', { kimi: row({ ok: 2, failed: 3, lastError: 'network: Failed to connect' }) }, 't1',
      { taskId: 't1', platform: 'kimi', event: 'call_done', okCalls: 3, failedCalls: 3, lastError: '' },
      { ok: 3, failed: 3, lastError: '' }],
    ['call_done without a new answer keeps the error', started, 't1',
      { taskId: 't1', platform: 'kimi', event: 'call_done', okCalls: 4, failedCalls: 1 },
      { ok: 4, lastError: 'old' }],
    ['call_done: absent failed is 0, absent total and isResume keep the old value', { kimi: row({ total: 30, isResume: true, failed: 3 }) }, 't1',
      { taskId: 't1', platform: 'kimi', event: 'call_done', okCalls: 2, questionIndex: 2 },
      { failed: 0, total: 30, isResume: true, ok: 2 }],
    ['call_done keeps a non-empty error', started, 't1',
      { taskId: 't1', platform: 'kimi', event: 'call_done', okCalls: 4, failedCalls: 2, lastError: 'HTTP 500' },
      { lastError: 'HTTP 500', failed: 2 }],
    ['call_done on a paused row makes it run again', { kimi: row({ status: 'paused_429' }) }, 't1',
      { taskId: 't1', platform: 'kimi', event: 'call_done', okCalls: 1 }, { status: 'running' }],
    ['platform_done completed shows as done', started, 't1',
      { taskId: 't1', platform: 'kimi', event: 'platform_done', status: 'completed', okCalls: 29, failedCalls: 1, lastError: '' },
      { status: 'done', ok: 29, failed: 1, lastError: 'old' }],
    ['platform_done keeps paused_429', started, 't1', { taskId: 't1', platform: 'kimi', event: 'platform_done', status: 'paused_429' },
      { status: 'paused_429', ok: 4, failed: 1 }],
    ['platform_done keeps paused_fail with its error', started, 't1',
      { taskId: 't1', platform: 'kimi', event: 'platform_done', status: 'paused_fail', okCalls: 4, failedCalls: 5, lastError: 'timeout' },
      { status: 'paused_fail', failed: 5, lastError: 'timeout' }],
    ['platform_done keeps failed', started, 't1', { taskId: 't1', platform: 'kimi', event: 'platform_done', status: 'failed' },
      { status: 'failed' }],
    ['platform_done with an unknown status shows as done', started, 't1', { taskId: 't1', platform: 'kimi', event: 'platform_done', status: 'weird' },
      { status: 'done' }],
    ['another task id is ignored', started, 't1', { taskId: 't2', platform: 'kimi', event: 'platform_start' }, 'ignored'],
    ['no followed task: any task id is taken', {}, '', { taskId: 't2', platform: 'kimi', event: 'platform_start', totalCalls: 3 },
      { total: 3 }],
    ['an event without task id is taken', started, 't1', { platform: 'kimi', event: 'call_done', okCalls: 9 }, { ok: 9 }],
    ['an unknown event is ignored', started, 't1', { taskId: 't1', platform: 'kimi', event: 'heartbeat' }, 'ignored'],
    ['an event without platform is ignored', started, 't1', { taskId: 't1', platform: '', event: 'platform_start' }, 'ignored'],
  ])('%s', (_name, rows, followed, event, expected) => {
    const next = applyProbeEvent(rows, followed, event);
    if (expected === 'ignored') {
      expect(next).toBe(rows);
      return;
    }
    expect(next[event.platform]).toMatchObject({ platform: event.platform, ...expected });
  });

  it('leaves the other platforms alone', () => {
    const rows: PlatformMap = { kimi: row(), qwen: row({ platform: 'qwen', ok: 3 }) };
    const next = applyProbeEvent(rows, '', { platform: 'kimi', event: 'call_done', okCalls: 1 });
    expect(next.qwen).toBe(rows.qwen);
  });
});

describe('probe dialog texts', () => {
  it.each([
    [[], '探测进行中'],
    [[row(), row({ status: 'done' })], '探测进行中'],
    [[row({ status: 'done', ok: 3 }), row({ status: 'failed', failed: 3 })], '探测完成'],
    [[row({ status: 'done', ok: 3 }), row({ status: 'paused_fail', failed: 2 })], '探测结束（有平台暂停）'],
    [[row({ status: 'paused_429', ok: 1 })], '探测结束（有平台暂停）'],
    [[row({ status: 'failed', failed: 3 }), row({ status: 'paused_fail', failed: 5 })], '探测失败'],
  ])('heading %#', (rows, heading) => {
    expect(probeHeading(rows)).toBe(heading);
  });

  it.each([
    [[row({ status: 'done', ok: 3 })], false, '全部平台已处理，数据已入看板并刷新完成。'],
    [[row({ status: 'done', ok: 3 }), row({ status: 'failed', failed: 2 })], true, '全部平台已处理，其中 2 次调用失败（原因见下方）——新数据解析中，完成后看板指标与图表自动刷新（无需切换项目）。'],
    [[row({ status: 'failed', failed: 3 }), row({ status: 'paused_fail', failed: 5 })], false, '本轮没有任何调用成功（8 次失败，原因见下方），未产生新数据。'],
  ])('an ended round says what it produced %#', (rows, analyzing, text) => {
    expect(probeEndText(rows, analyzing)).toBe(text);
  });

  it.each([
    [row(), '准备中…'],
    [row({ qIndex: 3, qTotal: 10, sample: 2, samples: 3, question: '最好的咖啡机' }), '第 3/10 次调用 · 第 2/3 次采样 ·「最好的咖啡机…」'],
    [row({ qIndex: 2, qTotal: 5, isResume: true, question: '哪家强' }), '补第 2/5 次调用 ·「哪家强…」'],
  ])('step %#', (r, text) => {
    expect(probeStepText(r)).toBe(text);
  });

  it.each([
    [row({ status: 'paused_429', ok: 7 }), '⏸ 连续限流暂停（已完成 7 次）'],
    [row({ status: 'paused_fail', ok: 2, failed: 5 }), '⏸ 连续失败暂停（成功 2 · 失败 5）'],
    [row({ status: 'failed', ok: 0, failed: 1 }), '✗ 失败（成功 0 · 失败 1）'],
    [row({ status: 'done', ok: 30, failed: 0 }), '✓ 完成（30 次调用）'],
    [row({ status: 'done', ok: 28, failed: 2 }), '✓ 完成（28 次调用，失败 2）'],
  ])('result %#', (r, text) => {
    expect(probeResultText(r)).toBe(text);
  });
});
