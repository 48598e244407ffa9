import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport } from '../../lib/testTransport';
import { ProjectForm, type ProjectDraft } from './ProjectForm';

const project = { id: 'p1', name: '咖啡机', brandName: 'Brew', aliases: [], competitors: [], website: '', description: '' };

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('project form', () => {
  it('keeps what was typed when the save is refused, and opens again with it', async () => {
    const t = createTestTransport({
      update_project: () => {
        throw '官网 site.test 尚未通过所有权验证';
      },
      get_site_verification: () => ({ domain: 'site.test', verified: false }),
    });
    setTransport(t);
    let kept: ProjectDraft | null = null;
    render(<ProjectForm project={project} competitorSites={{}} onClose={(d) => (kept = d)} onSaved={() => undefined} />);
    const box = (label: string) => screen.getByLabelText(label, { exact: false }) as HTMLInputElement;
    fireEvent.change(box('竞品（逗号分隔'), { target: { value: '对手A' } });
    fireEvent.change(box('对手A · 竞品官网域名'), { target: { value: 'rival.test' } });
    fireEvent.change(box('官网（选填）'), { target: { value: 'https://site.test' } });
    fireEvent.change(box('业务描述'), { target: { value: '门店会员预约系统' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(await screen.findByText('✗ 官网 site.test 尚未通过所有权验证')).toBeTruthy();
    expect(box('业务描述').value).toBe('门店会员预约系统');
    expect(box('对手A · 竞品官网域名').value).toBe('rival.test');
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    await waitFor(() => expect(kept?.description).toBe('门店会员预约系统'));
    expect(kept!.sites).toEqual({ 对手A: 'rival.test' });

    cleanup();
    render(<ProjectForm project={project} competitorSites={{}} draft={kept} onClose={() => undefined} onSaved={() => undefined} />);
    expect(box('业务描述').value).toBe('门店会员预约系统');
    expect(box('对手A · 竞品官网域名').value).toBe('rival.test');
  });
});
