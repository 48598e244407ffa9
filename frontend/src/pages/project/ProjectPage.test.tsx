import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport, UNREACHABLE_TEXT } from '../../lib/bridge';
import { createTestTransport } from '../../lib/testTransport';
import { useProjects } from '../../stores/project';
import { useProjectMessage } from './pageMessage';
import { ProjectPage } from './ProjectPage';

const PROJECT = { id: 'p1', name: '咖啡机', brandName: 'Brew', aliases: [], competitors: [], website: '', description: '' };

beforeEach(() => {
  useProjects.setState({ projects: [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }], activeId: 'p1', loaded: true });
  useProjectMessage.setState({ msg: '' });
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('project page reads', () => {
  it('keeps what it shows when a later read fails, and reads again on retry', async () => {
    let down = false;
    const gone = `${UNREACHABLE_TEXT}（Failed to fetch）`;
    const unlessDown = (answer: unknown) => () => {
      if (down) throw gone;
      return answer;
    };
    setTransport(
      createTestTransport({
        get_project: unlessDown(PROJECT),
        list_questions: unlessDown([]),
        list_question_groups: unlessDown([]),
        list_knowledge: () => [],
        get_competitor_sites: () => ({}),
        add_question: () => {
          down = true;
          return null;
        },
      }),
    );
    render(<ProjectPage />);
    const box = await screen.findByPlaceholderText('手动添加问题，回车确认');
    fireEvent.change(box, { target: { value: '办公室咖啡机推荐' } });
    fireEvent.keyDown(box, { key: 'Enter' });

    const failure = await screen.findByText(/项目数据读取失败/);
    expect(failure.textContent).toContain(`✗ 项目数据读取失败：${gone}`);
    // The brand card and the pool stay as they were.
    expect(screen.getByText('Brew')).toBeTruthy();
    expect(screen.getByPlaceholderText('手动添加问题，回车确认')).toBeTruthy();

    down = false;
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(screen.getByText('Brew')).toBeTruthy();
  });

  it('offers a retry when the first read fails', async () => {
    let calls = 0;
    setTransport(
      createTestTransport({
        get_project: () => {
          calls += 1;
          if (calls === 1) throw '数据库暂时不可用';
          return PROJECT;
        },
        list_questions: () => [],
        list_question_groups: () => [],
        list_knowledge: () => [],
        get_competitor_sites: () => ({}),
      }),
    );
    render(<ProjectPage />);
    expect((await screen.findByText(/项目数据读取失败/)).textContent).toContain('✗ 项目数据读取失败：数据库暂时不可用');
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(await screen.findByText('Brew')).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });
});
