import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport } from '../../lib/testTransport';
import { CheckTab } from './CheckTab';

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('content check', () => {
  it('says while a check runs that long articles are checked one at a time', async () => {
    let finish: (report: unknown) => void = () => undefined;
    setTransport(
      createTestTransport({
        cf_lint_text: () => new Promise((resolve) => (finish = resolve)),
      }),
    );
    render(<CheckTab projectId="" />);
    fireEvent.change(screen.getByLabelText('文章全文'), { target: { value: '这是一篇用来检查的文章。'.repeat(10) } });
    fireEvent.click(screen.getByRole('button', { name: '开始机检' }));
    expect((await screen.findByRole('button', { name: '检查中…' })).hasAttribute('disabled')).toBe(true);
    expect(screen.getByText('超过 1 MB 的文章一次只检查一篇，同时提交的会依次排队')).toBeTruthy();

    finish({ findings: [], stats: {}, score: 100, grade: '通过' });
    expect((await screen.findByRole('button', { name: '开始机检' })).hasAttribute('disabled')).toBe(false);
    expect(screen.queryByText('超过 1 MB 的文章一次只检查一篇，同时提交的会依次排队')).toBeNull();
  });
});
