import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../lib/bridge';
import { createTestTransport, type Handler } from '../lib/testTransport';
import { probeSnapshot } from '../lib/testProbe';
import { useMessage } from '../stores/message';
import { useProbe } from '../stores/probe';
import { useProjects } from '../stores/project';
import { reprobePlatform } from './reprobe';

const QUESTIONS = [
  { id: '1', question: '哪款咖啡机好', questionType: 'category', enabled: true, group: 'general' },
  { id: '2', question: '停用的问题', questionType: 'brand', enabled: false, group: 'general' },
];

function setup(handlers: Record<string, Handler>) {
  const t = createTestTransport({ list_questions: () => QUESTIONS, analyze_pending: () => 0, ...handlers });
  setTransport(t);
  return t;
}

beforeEach(() => {
  useProjects.setState({ projects: [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }], activeId: 'p1', loaded: true });
  useProbe.getState().finish();
  useProbe.setState({ reprobing: '', dataVersion: 0 });
  useMessage.getState().clear();
});
afterEach(() => setTransport(null));

describe('re-probe of one platform', () => {
  it('probes the enabled questions under a new task id, then queues the analysis and closes', async () => {
    const t = setup({ start_probe_run: () => [] });
    await reprobePlatform('kimi');
    const start = t.calls.find((c) => c.name === 'start_probe_run')!;
    expect(start.args).toMatchObject({ projectId: 'p1', platformIds: ['kimi'], questions: ['哪款咖啡机好'], sampleCount: 3 });
    expect(start.args.taskId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await new Promise((r) => setTimeout(r, 0));
    expect(t.calls.some((c) => c.name === 'analyze_pending')).toBe(true);
    expect(probeSnapshot()).toMatchObject({ running: false, modalOpen: false, reprobing: '' });
    expect(useMessage.getState().msg).toBe('');
  });

  it.each([
    ['an empty pool', { list_questions: () => [QUESTIONS[1]] }, '✗ 重新探测失败：问题池为空（到「项目」页配置）'],
    ['a failing probe', { start_probe_run: () => { throw '平台未配置'; } }, '✗ 重新探测失败：平台未配置'],
    ['a cancelled probe', { start_probe_run: () => { throw '已取消探测'; } }, ''],
  ])('%s ends the tracking and reports %j', async (_n, handlers, message) => {
    const t = setup(handlers);
    await reprobePlatform('kimi');
    expect(probeSnapshot()).toMatchObject({ running: false, modalOpen: false, reprobing: '' });
    expect(useMessage.getState().msg).toBe(message);
    expect(t.calls.some((c) => c.name === 'analyze_pending')).toBe(false);
  });
});
