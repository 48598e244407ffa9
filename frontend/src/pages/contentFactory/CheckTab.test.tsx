import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport } from '../../lib/testTransport';
import { GlobalMessage } from '../../components/MessageDialog';
import { DRAFT_KEY_PREFIX, draftOf, MAX_STORED_DRAFT, useContentCheck } from '../../stores/contentCheck';
import { useMessage } from '../../stores/message';
import { useProjects } from '../../stores/project';
import { CheckTab } from './CheckTab';
import { ContentFactoryPage } from './ContentFactoryPage';

const ARTICLE = '这是一篇用来检查的文章。'.repeat(10);
const REPORT = {
  findings: [{ severity: 'WARN', line_no: 3, rule_id: 'dash', message: '破折号偏多', excerpt: '——', suggest: '改用逗号' }],
  stats: { body_chars: 120 },
  score: 88,
  grade: '需修改',
};

beforeEach(() => {
  localStorage.clear();
  useContentCheck.setState({ drafts: {} });
  useMessage.getState().clear();
  useProjects.setState({ projects: [], activeId: '', loaded: true });
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('content check', () => {
  it('says while a check runs that long articles are checked one at a time, three wait and more are refused', async () => {
    let finish: (report: unknown) => void = () => undefined;
    setTransport(
      createTestTransport({
        cf_lint_text: () => new Promise((resolve) => (finish = resolve)),
      }),
    );
    render(<CheckTab projectId="" />);
    fireEvent.change(screen.getByLabelText('文章全文'), { target: { value: ARTICLE } });
    fireEvent.click(screen.getByRole('button', { name: '开始机检' }));
    expect((await screen.findByRole('button', { name: '检查中…' })).hasAttribute('disabled')).toBe(true);
    expect(screen.getByText('超过 1 MB 的文章一次只检查一篇，最多再有 3 篇排队等候，更多的会被立即拒绝')).toBeTruthy();

    finish({ findings: [], stats: {}, score: 100, grade: '通过' });
    expect((await screen.findByRole('button', { name: '开始机检' })).hasAttribute('disabled')).toBe(false);
    expect(screen.queryByText('超过 1 MB 的文章一次只检查一篇，最多再有 3 篇排队等候，更多的会被立即拒绝')).toBeNull();
  });

  it('says beside the report when the lint ran on the built-in rules in place of the saved ones', async () => {
    const note = '已保存的自定义规则包无法解析，本次按官方内置规则检查（详见日志）';
    setTransport(createTestTransport({ cf_lint_text: () => JSON.stringify({ ...REPORT, rule_pack_note: note }) }));
    render(<CheckTab projectId="" />);
    fireEvent.change(screen.getByLabelText('文章全文'), { target: { value: ARTICLE } });
    fireEvent.click(screen.getByRole('button', { name: '开始机检' }));
    const report = await screen.findByLabelText('机检报告');
    expect(within(report).getByText(`⚠ ${note}`)).toBeTruthy();
    cleanup();
    // A report of the saved rules says nothing of the kind.
    setTransport(createTestTransport({ cf_lint_text: () => JSON.stringify(REPORT) }));
    useContentCheck.setState({ drafts: {} });
    render(<CheckTab projectId="" />);
    fireEvent.change(screen.getByLabelText('文章全文'), { target: { value: ARTICLE } });
    fireEvent.click(screen.getByRole('button', { name: '开始机检' }));
    const plain = await screen.findByLabelText('机检报告');
    expect(within(plain).queryByText(/⚠/)).toBeNull();
  });

  it('keeps the article and its report across a visit to another page, and announces the result beside it', async () => {
    setTransport(createTestTransport({ cf_lint_text: () => REPORT }));
    const first = render(
      <>
        <ContentFactoryPage />
        <GlobalMessage />
      </>,
    );
    fireEvent.change(screen.getByLabelText('文章全文'), { target: { value: ARTICLE } });
    fireEvent.click(screen.getByRole('button', { name: '开始机检' }));
    const status = await screen.findByRole('status', { name: '机检结果' });
    expect(status.textContent).toBe('✓ 机检完成');
    // No dialog lies over the report it announces.
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('破折号偏多')).toBeTruthy();

    // Another page, then back: the page is mounted afresh.
    first.unmount();
    render(<ContentFactoryPage />);
    expect((screen.getByLabelText('文章全文') as HTMLTextAreaElement).value).toBe(ARTICLE);
    expect(screen.getByText('破折号偏多')).toBeTruthy();
    expect(screen.getByRole('status', { name: '机检结果' }).textContent).toBe('✓ 机检完成');

    // Only the user's clear drops them.
    fireEvent.click(screen.getByRole('button', { name: '清空' }));
    expect((screen.getByLabelText('文章全文') as HTMLTextAreaElement).value).toBe('');
    expect(screen.queryByText('机检报告')).toBeNull();
    expect(screen.getByRole('button', { name: '清空' }).hasAttribute('disabled')).toBe(true);
  });

  it('keeps a result that arrives while another page is shown', async () => {
    let finish: (report: unknown) => void = () => undefined;
    setTransport(createTestTransport({ cf_lint_text: () => new Promise((resolve) => (finish = resolve)) }));
    const first = render(<ContentFactoryPage />);
    fireEvent.change(screen.getByLabelText('文章全文'), { target: { value: ARTICLE } });
    fireEvent.click(screen.getByRole('button', { name: '开始机检' }));
    await screen.findByRole('button', { name: '检查中…' });
    first.unmount();
    finish(REPORT);
    await waitFor(() => expect(draftOf(useContentCheck.getState(), '').report).not.toBeNull());

    render(<ContentFactoryPage />);
    const card = screen.getByText('机检报告').closest('section') ?? document.body;
    expect(within(card as HTMLElement).getByText('破折号偏多')).toBeTruthy();
    expect(screen.getByRole('button', { name: '开始机检' }).hasAttribute('disabled')).toBe(false);
  });

  it('shows a failed check in the message dialog and keeps the last report', async () => {
    let fail = false;
    setTransport(createTestTransport({ cf_lint_text: () => (fail ? Promise.reject('规则包损坏') : REPORT) }));
    render(
      <>
        <CheckTab projectId="" />
        <GlobalMessage />
      </>,
    );
    fireEvent.change(screen.getByLabelText('文章全文'), { target: { value: ARTICLE } });
    fireEvent.click(screen.getByRole('button', { name: '开始机检' }));
    await screen.findByText('破折号偏多');
    fail = true;
    fireEvent.click(screen.getByRole('button', { name: '开始机检' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('机检失败: 规则包损坏');
    expect(screen.getByText('破折号偏多')).toBeTruthy();
  });
});

// A reload starts the page's code afresh over the same storage.
async function reloadedCheckTab() {
  vi.resetModules();
  return (await import('./CheckTab')).CheckTab;
}

describe('content check across a reload', () => {
  it("keeps each project's article and report until the user clears them", async () => {
    setTransport(createTestTransport({ cf_lint_text: () => REPORT, cf_save_draft: () => null }));
    render(<CheckTab projectId="p1" />);
    fireEvent.change(screen.getByLabelText('文章全文'), { target: { value: ARTICLE } });
    fireEvent.click(screen.getByRole('button', { name: '开始机检' }));
    await screen.findByText('破折号偏多');
    cleanup();

    let Reloaded = await reloadedCheckTab();
    render(<Reloaded projectId="p1" />);
    expect((screen.getByLabelText('文章全文') as HTMLTextAreaElement).value).toBe(ARTICLE);
    expect(screen.getByText('破折号偏多')).toBeTruthy();
    expect(screen.getByRole('status', { name: '机检结果' }).textContent).toBe('✓ 机检完成');
    cleanup();
    // Another project has a draft of its own.
    render(<Reloaded projectId="p2" />);
    expect((screen.getByLabelText('文章全文') as HTMLTextAreaElement).value).toBe('');
    expect(screen.queryByText('机检报告')).toBeNull();
    cleanup();

    render(<Reloaded projectId="p1" />);
    fireEvent.click(screen.getByRole('button', { name: '清空' }));
    cleanup();
    Reloaded = await reloadedCheckTab();
    render(<Reloaded projectId="p1" />);
    expect((screen.getByLabelText('文章全文') as HTMLTextAreaElement).value).toBe('');
    expect(screen.queryByText('机检报告')).toBeNull();
    expect(localStorage.getItem(`${DRAFT_KEY_PREFIX}p1`)).toBeNull();
  });

  const box = () => screen.getByLabelText('文章全文') as HTMLTextAreaElement;
  // A report whose stored form alone passes the cap, beside a short article.
  const BIG_REPORT = { ...REPORT, findings: [{ ...REPORT.findings[0], excerpt: '——'.repeat(MAX_STORED_DRAFT / 2) }] };

  it.each([
    {
      what: 'an article too large to keep',
      fail: () => fireEvent.change(box(), { target: { value: '长'.repeat(MAX_STORED_DRAFT + 1) } }),
      note: '文章过大，未在本机暂存：刷新页面后需重新粘贴',
      reloaded: '',
    },
    {
      what: 'storage that refuses an article of normal size',
      fail: () => {
        vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
          throw new DOMException('quota', 'QuotaExceededError');
        });
        fireEvent.change(box(), { target: { value: `${ARTICLE}再补一句。` } });
      },
      note: '本机存储已满或被禁用，未能暂存文章：刷新页面后需重新粘贴',
      reloaded: '',
    },
    {
      what: 'a report that makes the stored draft too large',
      fail: async () => {
        fireEvent.click(screen.getByRole('button', { name: '开始机检' }));
        await screen.findByText('破折号偏多');
      },
      note: '机检报告过大，未在本机暂存：刷新页面后需重新机检',
      reloaded: ARTICLE,
    },
  ])('says quietly what a reload loses after $what, and keeps no older copy of it', async ({ fail, note, reloaded }) => {
    setTransport(createTestTransport({ cf_lint_text: () => BIG_REPORT, cf_save_draft: () => null }));
    try {
      render(<CheckTab projectId="p1" />);
      fireEvent.change(box(), { target: { value: ARTICLE } });
      expect(localStorage.getItem(`${DRAFT_KEY_PREFIX}p1`)).not.toBeNull();
      expect(screen.queryByText(/暂存/)).toBeNull();

      await fail();
      // The page goes on with the draft; only the note tells.
      expect(box().value).not.toBe('');
      expect(screen.getByText(note)).toBeTruthy();
      expect(screen.getAllByText(/暂存/)).toHaveLength(1);
      expect(screen.queryByRole('dialog')).toBeNull();
    } finally {
      vi.restoreAllMocks();
    }
    cleanup();

    const Reloaded = await reloadedCheckTab();
    render(<Reloaded projectId="p1" />);
    expect(box().value).toBe(reloaded);
    expect(screen.queryByText('机检报告')).toBeNull();
    expect(screen.queryByText(/暂存/)).toBeNull();
  });
});
