import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { GlobalMessage } from '../../components/MessageDialog';
import { setTransport } from '../../lib/bridge';
import { createTestTransport } from '../../lib/testTransport';
import { projectMetrics } from '../../lib/testFixtures';
import { useMessage } from '../../stores/message';
import { useMetricsCache } from '../../stores/metricsCache';
import { useProjects } from '../../stores/project';
import { DashboardPage } from './DashboardPage';

const METRICS = projectMetrics();

// What the score card says for a project without samples.
const EMPTY_LOOK = /等待探测——完成后这里会显示综合总分/;

// The metrics read fails while `down` holds; every other read of the page answers plainly.
function backend() {
  const state = { down: true };
  setTransport(
    createTestTransport({
      get_metrics: () => {
        if (state.down) throw '数据库暂时不可用';
        return METRICS;
      },
      list_questions: () => [],
      count_pending_analysis: () => 0,
      get_diagnosis: () => null,
    }),
  );
  return state;
}

beforeEach(() => {
  useMessage.getState().clear();
  useMetricsCache.setState({ byProject: {} });
  useProjects.setState({ projects: [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }], activeId: 'p1', loaded: true });
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('dashboard metrics read', () => {
  it('shows a failed first read as a failure with a retry, never as an empty brand', async () => {
    const state = backend();
    render(
      <>
        <DashboardPage />
        <GlobalMessage />
      </>,
    );
    const failure = await screen.findByRole('alert');
    expect(failure.textContent).toContain('✗ 指标读取失败：数据库暂时不可用');
    expect(screen.queryByText(EMPTY_LOOK)).toBeNull();
    expect(screen.queryByText('品牌可见性总分')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();

    state.down = false;
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await screen.findByText('样本 6');
    await waitFor(() => expect(screen.queryByText(/指标读取失败/)).toBeNull());
  });

  it('keeps the metrics it had when a later read fails, and says the read failed', async () => {
    useMetricsCache.getState().put('p1', METRICS);
    backend();
    render(<DashboardPage />);
    expect((await screen.findByText(/指标读取失败/)).textContent).toContain('✗ 指标读取失败：数据库暂时不可用');
    expect(screen.getByText('样本 6')).toBeTruthy();
    expect(screen.queryByText(EMPTY_LOOK)).toBeNull();
  });
});
