import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport } from '../../lib/testTransport';
import { useMessage } from '../../stores/message';
import { TopicsTab } from './TopicsTab';

beforeEach(() => useMessage.getState().clear());

afterEach(() => {
  cleanup();
  setTransport(null);
});

const local = (month: number, day: number, hour: number, minute: number, second = 0) =>
  new Date(2026, month - 1, day, hour, minute, second).getTime() / 1000;

describe('before/after check', () => {
  it('labels each platform run of a round by its own minute and prints the change in whole points', async () => {
    // One round over three platforms, a second round a week later.
    const rounds = [
      { runDate: local(3, 5, 9, 7, 12), mentionRate: 0.3 },
      { runDate: local(3, 5, 9, 7, 40), mentionRate: 0.5 },
      { runDate: local(3, 5, 9, 21), mentionRate: 0.2 },
      { runDate: local(3, 12, 14, 2), mentionRate: 0.426 },
    ];
    const t = createTestTransport({
      cf_topic_suggestions_for_project: () => [],
      cf_before_after_compare: (a) => [{ question: (a.questions as string[])[0], rounds }],
    });
    setTransport(t);
    render(<TopicsTab projectId="p1" />);
    fireEvent.change(screen.getByLabelText('对比问题'), { target: { value: '  哪家咖啡豆好  ' } });
    fireEvent.click(screen.getByRole('button', { name: '查询走势' }));

    const points = await screen.findAllByTestId('cf-round');
    expect(points.map((p) => p.textContent)).toEqual(['30%03-05 09:07', '50%03-05 09:07', '20%03-05 09:21', '43%03-12 14:02']);
    expect(screen.getByText('↑ 较首轮提升 13 个百分点')).toBeTruthy();
    expect(t.calls.find((c) => c.name === 'cf_before_after_compare')?.args).toEqual({ projectId: 'p1', questions: ['哪家咖啡豆好'] });
  });
});
