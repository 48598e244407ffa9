import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../lib/bridge';
import { probeSnapshot } from '../lib/testProbe';
import { createTestTransport } from '../lib/testTransport';
import { queueAnalysis } from '../live/analysisQueue';
import { useMessage } from './message';
import { useProbe } from './probe';

beforeEach(() => {
  useProbe.getState().finish();
  useProbe.setState({ dataVersion: 0, analyzing: false });
  useMessage.getState().clear();
});
afterEach(() => setTransport(null));

function followProbe() {
  useProbe.getState().start('t1', { projectName: '品牌 A', kind: 'manual' });
  useProbe.getState().applyEvent({ taskId: 't1', platform: 'kimi', event: 'platform_start', totalCalls: 3 });
}

describe('probe tracker', () => {
  it('endRun keeps the rows for review and only ends the followed task', () => {
    followProbe();
    useProbe.getState().endRun('other');
    expect(probeSnapshot().running).toBe(true);
    useProbe.getState().endRun('t1');
    const s = probeSnapshot();
    expect(s.running).toBe(false);
    expect(s.taskId).toBe('');
    expect(Object.keys(s.platforms)).toEqual(['kimi']);
  });

  it('a newer probe takes over and the older task\'s events are ignored', () => {
    followProbe();
    useProbe.getState().start('t2', { projectName: '品牌 A', kind: 'manual' });
    useProbe.getState().applyEvent({ taskId: 't1', platform: 'kimi', event: 'call_done', okCalls: 1 });
    expect(useProbe.getState().platforms).toEqual({});
  });

  it.each([
    ['success', () => null, '✓ 已取消探测'],
    [
      'failure',
      () => {
        throw 'connection refused '.repeat(10);
      },
      `⚠ 取消未确认（${'connection refused '.repeat(10).slice(0, 60)}）——窗口已关闭，如仍在计费请重启软件`,
    ],
  ])('cancel on %s frees the window and says so', async (_n, handler, message) => {
    const t = createTestTransport({ cancel_probe_run: handler });
    setTransport(t);
    followProbe();
    await useProbe.getState().cancel();
    expect(t.calls).toEqual([{ name: 'cancel_probe_run', args: { taskId: 't1' } }]);
    const s = probeSnapshot();
    expect([s.running, s.modalOpen, s.taskId, s.platforms]).toEqual([false, false, '', {}]);
    expect(useMessage.getState().msg).toBe(message);
  });
});

describe('analysis queue', () => {
  it('runs passes one after the other, each ending with a data-version step, failures included', async () => {
    const log: string[] = [];
    let active = 0;
    let n = 0;
    setTransport(
      createTestTransport({
        analyze_pending: async (args) => {
          const id = ++n;
          active++;
          log.push(`start ${id} ${JSON.stringify(args)} overlap=${active > 1}`);
          await new Promise((r) => setTimeout(r, 5));
          active--;
          log.push(`end ${id}`);
          if (id === 1) throw '解析失败';
          return 3;
        },
      }),
    );
    const first = queueAnalysis();
    const second = queueAnalysis();
    expect(useProbe.getState().dataVersion).toBe(0);
    await first;
    expect(useProbe.getState().dataVersion).toBe(1);
    await second;
    expect(useProbe.getState().dataVersion).toBe(2);
    expect(useProbe.getState().analyzing).toBe(false);
    expect(log).toEqual([
      'start 1 {"batchLimit":500} overlap=false',
      'end 1',
      'start 2 {"batchLimit":500} overlap=false',
      'end 2',
    ]);
  });
});
