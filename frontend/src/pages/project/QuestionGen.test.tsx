import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport, type Handler } from '../../lib/testTransport';
import { useProjects } from '../../stores/project';
import { useProjectMessage } from './pageMessage';
import { ProjectPage } from './ProjectPage';

const PROJECT = { id: 'p1', name: '咖啡机', brandName: 'Brew', aliases: [], competitors: [], website: '', description: '' };
const GENERATED = { questions: [{ question: '办公室咖啡机哪个牌子好？', questionType: 'category' }], providerName: 'DeepSeek', model: 'deepseek-chat', warnings: [] };

function page(generate: Handler) {
  setTransport(
    createTestTransport({
      get_project: () => PROJECT,
      list_questions: () => [],
      list_question_groups: () => [],
      list_knowledge: () => [],
      get_competitor_sites: () => ({}),
      ai_generate_questions: generate,
      ai_generate_cancel: () => null,
    }),
  );
  render(<ProjectPage />);
}

// The dialog that asks for the counts.
const chooser = async () => (await screen.findByText('AI 生成问题 · 选择类型与数量')).closest('[role="dialog"]') as HTMLElement;

async function openGenerator() {
  fireEvent.click(await screen.findByRole('button', { name: 'AI 生成问题' }));
  return chooser();
}

beforeEach(() => {
  useProjects.setState({ projects: [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }], activeId: 'p1', loaded: true });
  useProjectMessage.setState({ msg: '' });
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('AI question generation', () => {
  it('keeps the dialog open with its failure, tries again from there, and leaves no failure on the page', async () => {
    let fail = true;
    page(() => {
      if (fail) throw '生成失败 HTTP 500: upstream';
      return GENERATED;
    });
    let dialog = await openGenerator();
    fireEvent.click(within(dialog).getByRole('button', { name: '开始生成' }));
    await waitFor(async () => expect(within(await chooser()).queryByRole('alert')).not.toBeNull());
    dialog = await chooser();
    expect(within(dialog).getByRole('alert').textContent).toBe('✗ 生成失败 HTTP 500: upstream');
    expect(useProjectMessage.getState().msg).toBe('');

    fail = false;
    fireEvent.click(within(dialog).getByRole('button', { name: '开始生成' }));
    const done = await screen.findByText('✓ 已生成 1 个问题并加入问题池');
    fireEvent.click(within(done.closest('[role="dialog"]') as HTMLElement).getByRole('button', { name: '完成' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.queryByText(/✗/)).toBeNull();
  });

  it('closes on a cancellation and says so on the page', async () => {
    page(() => Promise.reject('AI 生成已取消'));
    const dialog = await openGenerator();
    fireEvent.click(within(dialog).getByRole('button', { name: '开始生成' }));
    await waitFor(() => expect(useProjectMessage.getState().msg).toBe('✓ 已取消 AI 生成'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
