import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport, type Handler } from '../../lib/testTransport';
import { BrandTab } from './BrandTab';

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('brand pack', () => {
  it('never offers an unread profile for saving, and shows a failed list in its own section', async () => {
    let profile: Handler = () => {
      throw 'db locked';
    };
    const t = createTestTransport({
      cf_get_brand_profile: (a) => profile(a),
      cf_list_internal_links: () => {
        throw 'links unreadable';
      },
      cf_list_materials: () => [{ content: '门店月销 3000 杯', source: '实测', verified: true }],
      cf_list_concept_cards: () => [],
      cf_save_brand_profile: () => null,
    });
    setTransport(t);
    render(<BrandTab projectId="p1" />);
    const failure = await screen.findByText('✗ 资料包读取失败（读到之前不能保存，以免覆盖已存内容）：db locked');
    const save = screen.getByRole('button', { name: '保存资料包' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect(await screen.findByText('✗ 内链读取失败：links unreadable')).toBeTruthy();
    expect(await screen.findByText('门店月销 3000 杯')).toBeTruthy();

    profile = () => ({ name: '云朵咖啡', platforms: ['豆包'], forbidden_phrases: [] });
    fireEvent.click(within(failure.parentElement!).getByRole('button', { name: '重试' }));
    await waitFor(() => expect((screen.getByLabelText('品牌名') as HTMLInputElement).value).toBe('云朵咖啡'));
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(t.calls.filter((c) => c.name === 'cf_save_brand_profile')).toHaveLength(1));
    expect(t.calls.find((c) => c.name === 'cf_save_brand_profile')?.args).toMatchObject({ projectId: 'p1', profile: { name: '云朵咖啡', platforms: ['豆包'] } });
  });
});
