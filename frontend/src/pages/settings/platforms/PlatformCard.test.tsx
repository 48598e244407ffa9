import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { ProviderConfig } from '../../../api/types';
import { setTransport } from '../../../lib/bridge';
import { providerConfig } from '../../../lib/testFixtures';
import { createTestTransport, type Handler } from '../../../lib/testTransport';
import { ProbeConfirm } from '../../dashboard/ProbeConfirm';
import { PlatformsTab } from './PlatformsTab';

const CATALOG = [
  { id: 'kimi', name: 'Kimi（月之暗面）', tier: 'T2', webVariant: 'web', calibrated: false, mentionAgreementPct: null, calibreNote: '', defaultModel: 'kimi-k2', baseUrl: 'https://api.moonshot.cn/v1' },
  { id: 'qwen', name: '通义千问（百炼）', tier: 'T2', webVariant: 'web', calibrated: false, mentionAgreementPct: null, calibreNote: '', defaultModel: 'qwen-plus', baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1' },
];
const MINE = 'http://127.0.0.1:8400/v1';

afterEach(() => {
  cleanup();
  setTransport(null);
});

// The backend as the settings page sees it: a saved key shows in the configurations read afterwards.
function settings(initial: ProviderConfig[], handlers: Record<string, Handler> = {}) {
  let configs = initial;
  const t = createTestTransport({
    get_platform_catalog: () => CATALOG,
    get_provider_configs: () => configs,
    get_parser_setting: () => 'auto',
    set_provider_key: (a) => {
      configs = [...configs.filter((c) => c.provider !== a.provider), providerConfig({ provider: String(a.provider), model: String(a.model), baseUrl: String(a.baseUrl) })];
      return null;
    },
    discover_models: () => ['qwen-plus'],
    test_provider_connection: () => ({ ok: true, latencyMs: 42, message: '✓ 连接正常' }),
    ...handlers,
  });
  setTransport(t);
  return t;
}
const callsOf = (t: ReturnType<typeof settings>, name: string) => t.calls.filter((c) => c.name === name).map((c) => c.args);

async function openCard(name: RegExp) {
  const header = (await screen.findAllByText(name)).find((el) => el.closest('[data-platform]'))!;
  fireEvent.click(header);
  return header.closest('[data-platform]') as HTMLElement;
}
const fields = (card: HTMLElement) => ({
  key: card.querySelector('input[type="password"]') as HTMLInputElement,
  address: within(card).getByPlaceholderText(/^https:\/\//) as HTMLInputElement,
});

describe('a platform key and its address', () => {
  it('tests a key only once the address field it moved to is left, and against that address', async () => {
    const t = settings([]);
    render(<PlatformsTab />);
    const qwen = await openCard(/^通义千问（百炼）$/);
    const { key, address } = fields(qwen);
    fireEvent.change(key, { target: { value: 'sk-new' } });
    fireEvent.blur(key, { relatedTarget: address });
    expect(within(qwen).getByText(/填好接口地址后/)).toBeTruthy();
    expect(t.calls.map((c) => c.name)).not.toContain('set_provider_key');
    expect(t.calls.map((c) => c.name)).not.toContain('test_provider_connection');

    fireEvent.change(address, { target: { value: MINE } });
    fireEvent.blur(address);
    await within(qwen).findByText('✓ 42ms');
    expect(callsOf(t, 'set_provider_key')).toEqual([{ provider: 'qwen', apiKey: 'sk-new', model: 'qwen-plus', baseUrl: MINE }]);
    expect(callsOf(t, 'test_provider_connection')).toEqual([{ provider: 'qwen', apiKey: null, model: 'qwen-plus', baseUrl: MINE }]);
  });

  it('tests a stored key again when its address changes, and not when the address is left unchanged', async () => {
    let answer = { ok: false, latencyMs: 0, message: '✗ 认证失败（401）' };
    const t = settings([providerConfig({ provider: 'kimi', model: 'kimi-k2', lastTestOk: 0 })], {
      test_provider_connection: () => answer,
    });
    render(<PlatformsTab />);
    const kimi = await openCard(/^Kimi（月之暗面）$/);
    const { address } = fields(kimi);
    fireEvent.focus(address);
    fireEvent.blur(address);
    expect(t.calls.map((c) => c.name)).not.toContain('set_provider_key');

    answer = { ok: true, latencyMs: 7, message: '✓ 连接正常' };
    fireEvent.change(address, { target: { value: MINE } });
    fireEvent.blur(address);
    await within(kimi).findByText('✓ 7ms');
    expect(callsOf(t, 'set_provider_key')).toEqual([{ provider: 'kimi', apiKey: '', model: 'kimi-k2', baseUrl: MINE }]);
    expect(callsOf(t, 'test_provider_connection')).toEqual([{ provider: 'kimi', apiKey: null, model: 'kimi-k2', baseUrl: MINE }]);

    // Settled now: leaving the field again tests nothing more.
    fireEvent.blur(address);
    expect(callsOf(t, 'test_provider_connection')).toHaveLength(1);
  });

  it('saves and tests a waiting key when "保存" is clicked', async () => {
    const t = settings([]);
    render(<PlatformsTab />);
    const qwen = await openCard(/^通义千问（百炼）$/);
    const { key, address } = fields(qwen);
    fireEvent.change(key, { target: { value: 'sk-new' } });
    fireEvent.blur(key, { relatedTarget: address });
    fireEvent.change(address, { target: { value: MINE } });
    fireEvent.click(within(qwen).getByRole('button', { name: '保存' }));
    await within(qwen).findByText('✓ 42ms');
    expect(callsOf(t, 'set_provider_key')).toEqual([{ provider: 'qwen', apiKey: 'sk-new', model: 'qwen-plus', baseUrl: MINE }]);
    expect(callsOf(t, 'test_provider_connection')).toHaveLength(1);
  });
});

describe('the probe dialog and a failed key', () => {
  it('leaves a platform whose last key test failed unticked, and lets it be ticked', async () => {
    setTransport(createTestTransport({ estimate_probe_cost: () => ({ lines: [], total: 0 }) }));
    const started: string[][] = [];
    render(
      <ProbeConfirm
        questionCount={2}
        candidates={[providerConfig({ provider: 'kimi', lastTestOk: 0 }), providerConfig({ provider: 'qwen', lastTestOk: 1 })]}
        catalog={CATALOG}
        initialEstimate={{ lines: [], total: 0 }}
        onCancel={() => undefined}
        onStart={(choice) => started.push(choice.platformIds)}
      />,
    );
    const kimi = screen.getByRole('checkbox', { name: /Kimi/ }) as HTMLInputElement;
    const qwen = screen.getByRole('checkbox', { name: /通义/ }) as HTMLInputElement;
    expect(kimi.checked).toBe(false);
    expect(qwen.checked).toBe(true);
    expect(within(kimi.closest('label') as HTMLElement).getByText('Key 异常')).toBeTruthy();
    // The dialog's sentence says what it ticked.
    expect(screen.getByText(/勾选本次要探测的平台/).textContent).toContain('（默认全选，最近连接测试失败的平台除外，各平台并行执行）。');
    fireEvent.click(kimi);
    expect(kimi.checked).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '开始探测' }));
    await waitFor(() => expect(started).toHaveLength(1));
    expect([...started[0]].sort()).toEqual(['kimi', 'qwen']);
  });
});

describe('the probe dialog with every key working', () => {
  it('says that every platform is ticked', () => {
    setTransport(createTestTransport({ estimate_probe_cost: () => ({ lines: [], total: 0 }) }));
    render(
      <ProbeConfirm
        questionCount={2}
        candidates={[providerConfig({ provider: 'kimi', lastTestOk: 1 }), providerConfig({ provider: 'qwen', lastTestOk: null })]}
        catalog={CATALOG}
        initialEstimate={{ lines: [], total: 0 }}
        onCancel={() => undefined}
        onStart={() => undefined}
      />,
    );
    expect(screen.getAllByRole('checkbox').every((box) => (box as HTMLInputElement).checked)).toBe(true);
    expect(screen.getByText(/勾选本次要探测的平台/).textContent).toContain('（默认全选，各平台并行执行）。');
  });
});

describe('keys that cannot be read', () => {
  it('lists every platform and marks its stored key unreadable', async () => {
    settings(
      [
        providerConfig({ provider: 'kimi', hasKey: false, maskedKey: '', keyUnreadable: true }),
        providerConfig({ provider: 'qwen', hasKey: false, maskedKey: '', keyUnreadable: true }),
      ],
      { get_parser_setting: () => 'kimi' },
    );
    render(<PlatformsTab />);
    for (const name of [/^Kimi（月之暗面）$/, /^通义千问（百炼）$/]) {
      const header = (await screen.findAllByText(name)).find((el) => el.closest('[data-platform]'))!;
      const card = header.closest('[data-platform]') as HTMLElement;
      expect(within(card).getAllByText('Key 无法读取')).toHaveLength(1);
      expect(within(card).getByTitle('✗ Key 无法读取')).toBeTruthy();
      // Opened, the card says what the user can do about it.
      fireEvent.click(header);
      const hint = await within(card).findByText(/^💡 已保存的 Key 还在/);
      expect(hint.textContent).toContain('重启 Veltora');
      expect(hint.textContent).toContain('「复制诊断信息」');
    }
    expect(screen.getByRole('button', { name: '复制诊断信息' })).toBeTruthy();
    expect(screen.getByText('已配置 0/2 · Key 无法读取 2')).toBeTruthy();
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['自动（DeepSeek → 豆包 → 通义 → Kimi → 智谱 → 元宝 → 文心）', 'Kimi（Key 无法读取）', '通义千问（Key 无法读取）']);
    expect(await screen.findByText('⚠ 该平台的 Key 无法读取，暂时不能用于辅助任务。')).toBeTruthy();
    // A stored key is never called missing.
    expect(screen.queryByText(/未设置|未配置/)).toBeNull();
    expect(screen.queryByTitle(/未设置|未配置/)).toBeNull();
  });
});
