import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { RulePack } from '../../api/contentFactory';
import { setTransport } from '../../lib/bridge';
import { STYLE_LIMITS } from '../../lib/contentCheck';
import { createTestTransport } from '../../lib/testTransport';
import { useMessage } from '../../stores/message';
import { RuleEditor } from './RuleEditor';

const PACK = {
  version: 1,
  name: '自定义',
  groups: [],
  business_claims: [],
  style: {
    id: 'style',
    enabled: true,
    prose_colon: true,
    ordinal_run: true,
    connect_words: ['此外', '综上'],
    ...Object.fromEntries(STYLE_LIMITS.map(([key], i) => [key, 10 + i])),
  },
} as unknown as RulePack;

beforeEach(() => useMessage.getState().clear());

afterEach(() => {
  cleanup();
  setTransport(null);
});

function editor() {
  const t = createTestTransport({
    cf_get_rulepack: () => structuredClone(PACK),
    cf_save_rulepack: () => null,
  });
  setTransport(t);
  render(<RuleEditor onClose={() => undefined} />);
  return t;
}

const saves = (t: ReturnType<typeof editor>) => t.calls.filter((c) => c.name === 'cf_save_rulepack');

describe('rule pack limits', () => {
  it.each(['-3', '4294967296', '2.5', ''])('refuses %j with the range and stores nothing', async (typed) => {
    const t = editor();
    const field = (await screen.findByLabelText('破折号上限')) as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe(String(PACK.style.max_dash)));
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.click(screen.getByRole('button', { name: '保存并生效' }));
    await waitFor(() => expect(useMessage.getState().msg).toBe('✗ 规则保存失败: 「破折号上限」只能填 0 到 4294967295 之间的整数'));
    expect(saves(t)).toHaveLength(0);
  });

  it('keeps what was typed, an exponent and 0 included', async () => {
    const t = editor();
    const dash = (await screen.findByLabelText('破折号上限')) as HTMLInputElement;
    await waitFor(() => expect(dash.value).toBe(String(PACK.style.max_dash)));
    // Typed a key at a time: the unfinished "1e" is no number yet and must not turn into 0 under the cursor.
    const long = screen.getByLabelText('长句判定字数') as HTMLInputElement;
    fireEvent.change(long, { target: { value: '1' } });
    fireEvent.change(long, { target: { value: '1e' } });
    await waitFor(() => expect(long.value).toBe(''));
    fireEvent.change(long, { target: { value: '1e9' } });
    fireEvent.change(dash, { target: { value: '0' } });
    fireEvent.change(screen.getByLabelText('平均句长上限'), { target: { value: '4294967295' } });
    fireEvent.click(screen.getByRole('button', { name: '保存并生效' }));
    await waitFor(() => expect(saves(t)).toHaveLength(1));
    const style = (saves(t)[0].args.pack as RulePack).style;
    expect(style).toMatchObject({ long_sentence_len: 1e9, max_dash: 0, max_avg_sentence_len: 4294967295, max_bold_total: PACK.style.max_bold_total });
    expect(useMessage.getState().msg).toBe('✓ 规则已保存并生效，下次机检按新规则执行');
  });
});
