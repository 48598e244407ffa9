import { describe, expect, it } from 'vitest';
import type { AutomationActivity } from '../api/types';
import { activityPhaseLabel } from '../lib/activityLabels';
import { useActivities } from '../stores/activity';
import { activityIndicatorText } from './Automation';

const activity = (over: Partial<AutomationActivity>): AutomationActivity => ({
  activityId: 'a1',
  taskId: 't1',
  projectId: 'p1',
  projectName: '咖啡机',
  kind: 'probe',
  phase: 'probing',
  startedAt: 100,
  note: '',
  finished: false,
  platforms: {},
  ...over,
});

describe('automation activity', () => {
  it.each([
    [[], ''],
    [[activity({})], '自动化探测中 · 咖啡机'],
    [[activity({ phase: 'parsing', note: '第 2 轮' })], '自动化解析中 · 咖啡机 · 第 2 轮'],
    [[activity({}), activity({ activityId: 'a2' })], '自动化执行中 · 2 项任务'],
  ])('indicator %#', (list, text) => {
    expect(activityIndicatorText(list)).toBe(text);
  });

  it.each([
    ['diagnosing', '生成诊断中'],
    ['interrupted', '已中断'],
    ['skipped_budget', '已跳过'],
    ['skipped', '已跳过'],
    ['mystery', 'mystery'],
  ])('phase %s → %s', (phase, label) => {
    expect(activityPhaseLabel(phase)).toBe(label);
  });

  it('events replace by id; the seed list never overwrites what events already brought', () => {
    const s = useActivities.getState();
    s.upsert(activity({ phase: 'parsing' }));
    s.upsert(activity({ phase: 'success', finished: true }));
    s.seed([activity({ phase: 'probing' }), activity({ activityId: 'a2', startedAt: 50 })]);
    const all = useActivities.getState().activities;
    expect(all.a1).toMatchObject({ phase: 'success', finished: true });
    expect(Object.keys(all).sort()).toEqual(['a1', 'a2']);
  });
});
