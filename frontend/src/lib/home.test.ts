import { describe, expect, it } from 'vitest';
import type { AutomationActivity, HomeProject, ProviderConfig } from '../api/types';
import {
  budgetBar,
  formatChange,
  formatRate,
  homeStage,
  isProjectProbing,
  nextAutoFire,
  onboardingDone,
  platformHealth,
  projectBadge,
  suggestions,
} from './home';
import { providerConfig as key } from './testFixtures';

const NOW = 1_800_000_000;
const DAY = 86_400;

const project = (over: Partial<HomeProject> = {}): HomeProject => ({
  id: 'p1',
  name: '咖啡机',
  brandName: 'Brew',
  score: 70,
  previousScore: 70,
  mentionRate: 0.5,
  samples: 30,
  enabledQuestions: 10,
  lastProbeAt: NOW - DAY,
  providers: [],
  ...over,
});

const seed = project({
  id: 'default',
  name: '默认项目',
  brandName: '我的品牌',
  score: null,
  previousScore: null,
  mentionRate: null,
  samples: 0,
  enabledQuestions: 0,
  lastProbeAt: null,
});


describe('home stage', () => {
  it.each([
    ['no project at all', [], [key()], 'onboarding'],
    ['only the untouched seeded project', [seed], [key()], 'onboarding'],
    ['the seeded project renamed', [{ ...seed, name: '我的咖啡' }], [key()], 'single'],
    ['the seeded project with a question', [{ ...seed, enabledQuestions: 1 }], [key()], 'single'],
    ['a project but no key', [project()], [], 'no-provider'],
    ['the only key failed its last test', [project()], [key({ lastTestOk: 0 })], 'no-provider'],
    ['a never-tested key counts as usable', [project()], [key({ lastTestOk: null })], 'single'],
    ['a paused key still counts as usable', [project()], [key({ paused: true })], 'single'],
    ['two projects', [project(), project({ id: 'p2' })], [key({ lastTestOk: 1 })], 'multi'],
    ['a seed beside another project', [seed, project()], [key()], 'multi'],
  ])('%s → %s', (_n, projects, configs, stage) => {
    expect(homeStage(projects as HomeProject[], configs as ProviderConfig[])).toBe(stage);
  });

  it('marks the onboarding steps done one by one', () => {
    expect(onboardingDone([seed], [], 0)).toEqual([false, false, false, false]);
    expect(onboardingDone([seed, project({ samples: 0 })], [key({ lastTestOk: 0 })], 0)).toEqual([true, false, false, false]);
    expect(onboardingDone([project({ samples: 0 })], [key()], 3)).toEqual([true, true, true, false]);
    expect(onboardingDone([project()], [key()], 3)).toEqual([true, true, true, true]);
  });
});

describe('project badge', () => {
  it.each([
    ['no samples', project({ samples: 0, score: null }), '无数据'],
    ['71.0 against 74.0', project({ score: 71, previousScore: 74 }), '环比下跌 3.0 分'],
    ['a drop that only reaches 3 after rounding', project({ score: 71.1, previousScore: 74.1 }), '环比下跌 3.0 分'],
    ['a drop of 2.9', project({ score: 71.1, previousScore: 74 }), '正常'],
    ['a drop wins over an old probe', project({ score: 60, previousScore: 70, lastProbeAt: NOW - 30 * DAY }), '环比下跌 10.0 分'],
    ['last probe eight days ago', project({ lastProbeAt: NOW - 8 * DAY }), '超 7 天未探测'],
    ['last probe exactly seven days ago', project({ lastProbeAt: NOW - 7 * DAY }), '正常'],
    ['a rise', project({ score: 80, previousScore: 70 }), '正常'],
  ])('%s → %s', (_n, p, label) => {
    expect(projectBadge(p, NOW).label).toBe(label);
  });

  it('shows 探测中 for a project being probed, matched by name or by an unfinished automation probe', () => {
    expect(projectBadge(project(), NOW, true).label).toBe('探测中');
    const activity = (over: Partial<AutomationActivity>): AutomationActivity => ({
      activityId: 'a',
      taskId: 't',
      projectId: 'p1',
      projectName: '咖啡机',
      kind: 'probe',
      phase: 'probing',
      startedAt: NOW,
      note: '',
      finished: false,
      platforms: {},
      ...over,
    });
    const idle = { running: false, projectName: '' };
    expect(isProjectProbing(project(), { running: true, projectName: '咖啡机' }, [])).toBe(true);
    expect(isProjectProbing(project(), { running: false, projectName: '咖啡机' }, [])).toBe(false);
    expect(isProjectProbing(project(), idle, [activity({})])).toBe(true);
    expect(isProjectProbing(project(), idle, [activity({ finished: true })])).toBe(false);
    expect(isProjectProbing(project(), idle, [activity({ kind: 'audit' })])).toBe(false);
    expect(isProjectProbing(project(), idle, [activity({ projectId: 'p2' })])).toBe(false);
  });
});

describe('change against the previous score', () => {
  it.each([
    [71.0, 74.0, '▼ 3.0'],
    [74.0, 71.0, '▲ 3.0'],
    [70.04, 70.0, '环比持平'],
    [70.06, 70.0, '▲ 0.1'],
    [70, null, '环比 —'],
    [null, 70, '环比 —'],
  ])('%s vs %s → %s', (score, prev, text) => {
    expect(formatChange(score, prev).text).toBe(text);
  });

  it.each([
    [0.4375, '43.8'],
    [0, '0.0'],
    [null, '—'],
  ])('mention rate %s → %s', (rate, text) => {
    expect(formatRate(rate)).toBe(text);
  });
});

describe('next steps of a single project', () => {
  it.each([
    ['no samples', project({ samples: 0 }), ['去探测']],
    ['first round only, few questions', project({ previousScore: null, enabledQuestions: 3 }), ['再探测一轮', '去补题']],
    ['a drop of 3', project({ score: 71, previousScore: 74 }), ['查看看板']],
    ['all fine', project(), ['去自动化']],
  ])('%s', (_n, p, actions) => {
    expect(suggestions(p).map((s) => s.action)).toEqual(actions);
  });

  it('names the numbers in its texts', () => {
    expect(suggestions(project({ score: 71, previousScore: 74.5, enabledQuestions: 2 })).map((s) => s.text)).toEqual([
      '总分环比下跌 3.5 分，建议到看板定位是哪个平台掉了。',
      '监测问题只有 2 条，样本偏少会影响结论稳定性，建议补充品类词与竞品语境。',
    ]);
  });
});

describe('health strip', () => {
  it.each([
    ['no configuration', undefined, '未配置'],
    ['no key', key({ hasKey: false }), '未配置'],
    ['a stored key that cannot be read', key({ hasKey: false, maskedKey: '', keyUnreadable: true }), 'Key 无法读取'],
    ['a paused key', key({ paused: true }), '已暂停'],
    ['a key that failed its test', key({ lastTestOk: 0 }), '异常'],
    ['a key', key(), '正常'],
  ])('platform with %s → %s', (_n, config, status) => {
    expect(platformHealth(config)).toBe(status);
  });

  it.each([
    [20, 0, 0, 'normal'],
    [20, 15.99, 79.95, 'normal'],
    [20, 16, 80, 'amber'],
    [20, 20, 100, 'red'],
    [20, 35, 100, 'red'],
    [0, 0, 100, 'normal'],
    [0, 3, 100, 'normal'],
  ])('budget %s spent %s → %s%% %s', (budget, spent, pct, tone) => {
    const bar = budgetBar(budget, spent);
    expect(bar.pct).toBeCloseTo(pct, 5);
    expect(bar.tone).toBe(tone);
  });

  it('takes the earliest future fire of the project\'s enabled tasks, none when automation is off', () => {
    const tasks = [
      { id: 't1', projectId: 'p1', kind: 'probe', cron: '', enabled: true },
      { id: 't2', projectId: 'p1', kind: 'audit', cron: '', enabled: false },
      { id: 't3', projectId: 'p2', kind: 'probe', cron: '', enabled: true },
    ];
    const calendar = {
      days: 31,
      items: [
        { id: 't1', projectId: 'p1', kind: 'probe', cron: '', fires: [NOW - 60, NOW + 7200, NOW + 3600] },
        { id: 't2', projectId: 'p1', kind: 'audit', cron: '', fires: [NOW + 60] },
        { id: 't3', projectId: 'p2', kind: 'probe', cron: '', fires: [NOW + 120] },
      ],
    };
    expect(nextAutoFire('p1', tasks, calendar, NOW)).toBe(NOW + 3600);
    expect(nextAutoFire('p3', tasks, calendar, NOW)).toBeNull();
    expect(nextAutoFire('p1', [], calendar, NOW)).toBeNull();
    expect(nextAutoFire('p1', tasks, null, NOW)).toBeNull();
  });
});
