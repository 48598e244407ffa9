import { describe, expect, it } from 'vitest';
import { setTransport } from '../lib/bridge';
import { createTestTransport } from '../lib/testTransport';
import { useActivities } from '../stores/activity';
import { useProbe } from '../stores/probe';
import { startLiveState } from './subscriptions';

describe('live subscriptions', () => {
  it('feed the tracker, the activity store and the data-version counter', async () => {
    const t = createTestTransport({
      get_automation_activity: () => [
        { activityId: 'old', taskId: 'x', projectId: 'p', projectName: '甲', kind: 'audit', phase: 'running', startedAt: 1, note: '', finished: false, platforms: {} },
      ],
    });
    setTransport(t);
    startLiveState();
    await new Promise((r) => setTimeout(r, 0));
    expect(Object.keys(useActivities.getState().activities)).toEqual(['old']);

    useProbe.getState().start('t1', { projectName: '甲', kind: 'manual' });
    t.emit('probe-progress', { taskId: 't1', platform: 'qwen', event: 'platform_start', totalCalls: 6 });
    t.emit('probe-progress', { taskId: 'other', platform: 'kimi', event: 'platform_start', totalCalls: 6 });
    expect(Object.keys(useProbe.getState().platforms)).toEqual(['qwen']);

    t.emit('automation-activity', { activityId: 'old', taskId: 'x', projectId: 'p', projectName: '甲', kind: 'audit', phase: 'success', startedAt: 1, note: '', finished: true, platforms: {} });
    expect(useActivities.getState().activities.old.finished).toBe(true);

    const before = useProbe.getState().dataVersion;
    t.emit('metrics-updated', { analyzed: 3 });
    expect(useProbe.getState().dataVersion).toBe(before + 1);
    setTransport(null);
  });
});
