import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport } from '../../lib/testTransport';
import { ProjectForm, type ProjectDraft } from './ProjectForm';

const project = { id: 'p1', name: '咖啡机', brandName: 'Brew', aliases: [], competitors: [], website: '', description: '' };
const box = (label: string) => screen.getByLabelText(label, { exact: false }) as HTMLInputElement;

// jsdom lays nothing out; the elements asked to scroll into view are what the form can tell.
let scrolledTo: Element[] = [];
const scrollIntoView = Element.prototype.scrollIntoView;
beforeEach(() => {
  scrolledTo = [];
  Element.prototype.scrollIntoView = function (this: Element) {
    scrolledTo.push(this);
  };
});
afterEach(() => {
  cleanup();
  setTransport(null);
  Element.prototype.scrollIntoView = scrollIntoView;
});

describe('project form', () => {
  it('keeps what was typed when the save is refused, and opens again with it', async () => {
    const t = createTestTransport({
      update_project: () => {
        throw '业务描述过长（最多 4000 个字符）';
      },
    });
    setTransport(t);
    let kept: ProjectDraft | null = null;
    render(<ProjectForm project={project} competitorSites={{}} onClose={(d) => (kept = d)} onSaved={() => undefined} />);
    fireEvent.change(box('竞品（逗号分隔'), { target: { value: '对手A' } });
    fireEvent.change(box('对手A · 竞品官网域名'), { target: { value: 'rival.test' } });
    fireEvent.change(box('业务描述'), { target: { value: '门店会员预约系统' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    const error = await screen.findByText('✗ 业务描述过长（最多 4000 个字符）');
    // The form scrolls the line into view once it is shown, after the render that shows it.
    await waitFor(() => expect(scrolledTo).toContain(error));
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

  it('refuses an unproven web site beside its field, in view, pointing to the proof in the dialog; saves once proven', async () => {
    let verified = false;
    const t = createTestTransport({
      get_site_verification: ({ url }) => ({
        domain: String(url).includes('old.test') ? 'old.test' : 'site.test',
        verified: String(url).includes('old.test') || verified,
        fileName: 'veltora-verification-ab.txt',
      }),
      check_site_verification: () => {
        verified = true;
        return { domain: 'site.test', verified: true };
      },
      update_project: () => null,
      list_projects: () => [{ id: 'p1', name: '咖啡机', brandName: 'Brew' }],
    });
    setTransport(t);
    let saved = 0;
    render(
      <ProjectForm
        project={{ ...project, website: 'https://www.old.test' }}
        competitorSites={{}}
        onClose={() => undefined}
        onSaved={() => (saved += 1)}
      />,
    );
    const site = box('官网（选填）');
    fireEvent.change(site, { target: { value: 'https://site.test/about' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));

    const refusal = await screen.findByRole('alert');
    expect(refusal.textContent).toBe(
      '✗ 站点 site.test 尚未通过所有权验证——请先完成下方「站点所有权验证」（生成验证文件 → 上传到站点根目录 → 我已上传，验证），再保存',
    );
    expect(site.getAttribute('aria-describedby')).toBe(refusal.id);
    await waitFor(() => expect(scrolledTo.some((el) => el.contains(site) && el.contains(refusal))).toBe(true));
    expect(t.calls.some((c) => c.name === 'update_project')).toBe(false);
    const dialog = screen.getByRole('dialog');
    const proof = (await within(dialog).findByText('站点所有权验证 · site.test')).parentElement!.parentElement!;
    fireEvent.click(within(proof).getByRole('button', { name: '我已上传，验证' }));
    await within(dialog).findByText('site.test 已通过所有权验证');
    expect(screen.queryByRole('alert')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await waitFor(() => expect(saved).toBe(1));
    expect(t.calls.find((c) => c.name === 'update_project')?.args.website).toBe('https://site.test/about');
  });

  it('asks for no proof when the domain stays the one stored', async () => {
    const t = createTestTransport({
      get_site_verification: () => ({ domain: 'old.test', verified: false }),
      update_project: () => null,
      list_projects: () => [],
    });
    setTransport(t);
    let saved = 0;
    render(
      <ProjectForm project={{ ...project, website: 'https://old.test' }} competitorSites={{}} onClose={() => undefined} onSaved={() => (saved += 1)} />,
    );
    fireEvent.change(box('官网（选填）'), { target: { value: 'https://www.old.test/new-path' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await waitFor(() => expect(saved).toBe(1));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
