import { describe, expect, it } from 'vitest';
import type { ProbeRunLine } from '../api/types';
import {
  budgetPercent,
  cronToSave,
  monthCalendar,
  parseBudget,
  presetOf,
  resumeResultMessage,
  runNowMessage,
  scheduleInWords,
} from './automation';

describe('the budget field', () => {
  it.each([
    ['0', 0],
    ['10', 10],
    [' 12.5 ', 12.5],
    ['.5', 0.5],
    ['3.', 3],
    ['1e9', 1e9],
    ['2.5E-1', 0.25],
    ['+5', 5],
    ['1e+21', 1e21],
  ])('%j is saved as %d', (text, want) => {
    expect(parseBudget(text)).toBe(want);
  });

  it.each(['', '   ', 'abc', '-1', '-1e3', '1e400', '1e', 'e9', '0x10', 'Infinity', 'NaN', '1,5', '9'.repeat(400)])('%j is refused', (text) => {
    expect(parseBudget(text)).toBeNull();
  });

  it.each([
    [0, 10, 0],
    [8, 10, 80],
    [15, 10, 100],
    [0.005, 0, 50],
    [null, null, 0],
  ])('spent %j of %j fills %d %% of the bar', (spent, budget, pct) => {
    expect(budgetPercent(spent, budget)).toBeCloseTo(pct);
  });
});

describe('the schedule field', () => {
  it.each([
    ['0 0 8 * * 1', '每周一 08:00'],
    ['0 0 8 * * *', '每天 08:00'],
    ['0 0 8 1 * *', '每月 1 日 08:00'],
    ['0 30 7 * * 2', '自定义…'],
  ])('%s shows %s', (cron, label) => {
    expect(presetOf(cron)).toBe(label);
  });

  it.each([
    ['0 0 21 * * *', '每天 21:00'],
    ['0 30 7 * * 2', '每周二 07:30'],
    ['0 0 20 * * 0', '每周日 20:00'],
    ['0 0 8 15 * *', '每月 15 日 08:00'],
    ['  0 0 9 * * 5 ', '每周五 09:00'],
    ['0 0 */6 * * *', null],
    ['0 0 8 1 * 1', null],
    ['0 0 8 * 3 *', null],
    ['5 0 8 * * *', null],
    ['0 0 24 * * *', null],
    ['0 0 8 * *', null],
  ])('%j reads as %j', (cron, words) => {
    expect(scheduleInWords(cron)).toBe(words);
  });

  it.each([
    ['0 0 8 * * 1', '0 0 8 * * 1', null],
    ['0 0 8 * * 1', '  0 0 8 * * 1 ', null],
    ['0 0 8 * * 1', '', null],
    ['0 0 8 * * 1', '0 15 6 * * 3', '0 15 6 * * 3'],
    ['0 15 6 * * 3', ' 0 15 7 * * 3', '0 15 7 * * 3'],
  ])('saved %j, typed %j: blur saves %j', (saved, typed, want) => {
    expect(cronToSave(saved, typed)).toBe(want);
  });
});

const line = (platform_id: string, status: string, failed_calls = 0): ProbeRunLine => ({
  platform_id,
  status,
  ok_calls: 3,
  failed_calls,
  est_cost: 0.01,
});
const name = (id: string) => id.toUpperCase();

describe('the resume result', () => {
  it.each([
    [[line('deepseek', 'completed'), line('kimi', 'completed')], '✓ 缺口补跑完成，正在解析新回答（完成后看板自动刷新）'],
    [[], '✓ 缺口补跑完成，正在解析新回答（完成后看板自动刷新）'],
    [
      [line('deepseek', 'completed'), line('kimi', 'paused_429', 2)],
      '⚠ 缺口补跑部分完成：KIMI（限流暂停，失败 2 次）——剩余缺口可稍后再次点「继续跑」补齐',
    ],
    [
      [line('deepseek', 'completed', 1), line('kimi', 'paused_fail', 5), line('qwen', 'failed', 4)],
      '⚠ 缺口补跑部分完成：DEEPSEEK（有失败，失败 1 次）、KIMI（连续失败暂停，失败 5 次）、QWEN（有失败，失败 4 次）——剩余缺口可稍后再次点「继续跑」补齐',
    ],
  ])('case %#', (lines, want) => {
    expect(resumeResultMessage(lines, name)).toBe(want);
  });

  it.each([
    [{ status: 'success', summary: '探测完成' }, '✓ 探测完成'],
    [{ status: 'skipped_budget', summary: '本月花费已达预算' }, '任务结束（预算跳过）：本月花费已达预算'],
    [{ status: 'failed', summary: '探测已取消' }, ''],
  ])('a run now answer %j reads %j', (result, want) => {
    expect(runNowMessage(result)).toBe(want);
  });
});

describe('the trigger calendar', () => {
  const at = (y: number, m: number, d: number, h = 8) => Math.floor(new Date(y, m, d, h).getTime() / 1000);
  it.each([
    // January 2027 starts on a Friday: five blanks.
    [new Date(2027, 0, 15), 5, 31],
    // February 2027 starts on a Monday and has 28 days.
    [new Date(2027, 1, 10), 1, 28],
    // February 2028 is a leap month starting on a Tuesday.
    [new Date(2028, 1, 1), 2, 29],
    // August 2027 starts on a Sunday: no blank.
    [new Date(2027, 7, 31), 0, 31],
  ])('%s has %d blanks and %d days', (now, blanks, days) => {
    const cal = monthCalendar(now, []);
    expect(cal.cells.filter((c) => c === null)).toHaveLength(blanks);
    expect(cal.cells.filter((c) => c !== null)).toHaveLength(days);
    expect(cal.cells[blanks]).toBe(1);
  });

  it('counts fire times by local day and leaves out those of other months', () => {
    const fires = [
      at(2027, 0, 31, 0),
      at(2027, 0, 31, 23),
      at(2027, 1, 1, 0),
      at(2027, 1, 28, 8),
      at(2027, 1, 28, 9),
      at(2027, 2, 1, 0),
      Number.NaN,
    ];
    const feb = monthCalendar(new Date(2027, 1, 14), fires);
    expect(feb.counts).toEqual({ 1: 1, 28: 2 });
    expect(feb.total).toBe(3);
    const jan = monthCalendar(new Date(2027, 0, 2), fires);
    expect(jan.counts).toEqual({ 31: 2 });
    expect(jan.total).toBe(2);
  });
});
