import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { createTestTransport, type Handler } from '../../lib/testTransport';
import { GeneralTab } from './GeneralTab';

const unreadable = () => {
  throw 'db locked';
};

function backend(handlers: Record<string, Handler>) {
  const t = createTestTransport({
    get_app_prefs: () => ({ close_to_tray: false, notifications_enabled: true }),
    'plugin:autostart|is_enabled': () => false,
    'plugin:app|version': () => '0.1.52',
    get_update_config: () => ({ auto_check_on_startup: false, last_check_time: null, skip_version: null }),
    get_smtp_settings: () => ({ host: 'smtp.example.cn', port: 465, user: 'me@example.cn', reportTo: 'boss@example.cn' }),
    get_webhook_settings: () => ({ url: 'https://hook.example.cn/x', enabled: true }),
    get_white_label_settings: () => ({ name: '代理品牌', footer: '页脚' }),
    ...handlers,
  });
  setTransport(t);
  return t;
}

const section = (title: string) => screen.getByRole('heading', { name: title }).closest('section') as HTMLElement;

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('settings forms that could not be read', () => {
  it.each([
    ['报告邮件（自动发送）', 'get_smtp_settings', '保存 SMTP 设置', 'SMTP 服务器', 'smtp.example.cn'],
    ['企业 IM 推送（企微/钉钉/飞书）', 'get_webhook_settings', '保存', 'webhook 地址', 'https://hook.example.cn/x'],
    ['白标设置（Agency 模式）', 'get_white_label_settings', '保存', '品牌名称', '代理品牌'],
  ])('%s: says so, cannot save blanks over the stored values, and fills in on a retry', async (title, command, saveLabel, fieldLabel, value) => {
    let answer: Handler = unreadable;
    const t = backend({});
    const stored = t.handlers.get(command)!;
    t.on(command, (a) => answer(a));
    render(<GeneralTab />);
    const card = section(title);
    const failure = await within(card).findByText('✗ 当前设置读取失败，读到之前不能保存：db locked');
    const save = within(card).getByRole('button', { name: saveLabel }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    answer = stored;
    fireEvent.click(within(failure.parentElement!).getByRole('button', { name: '重试' }));
    await waitFor(() => expect((within(card).getByLabelText(fieldLabel) as HTMLInputElement).value).toBe(value));
    expect(save.disabled).toBe(false);
    expect(within(card).queryByText(/读取失败/)).toBeNull();
  });

  it('keeps the switches still until the stored preferences are read', async () => {
    backend({ get_app_prefs: unreadable });
    render(<GeneralTab />);
    const card = section('通用');
    await within(card).findByText('✗ 偏好读取失败：db locked');
    const notify = within(card).getByRole('switch', { name: /系统通知/ }) as HTMLInputElement;
    expect(notify.disabled).toBe(true);
  });
});

describe('software updates', () => {
  it.each([
    [false, '本版本没有配置更新服务器：不会联网检查或下载新版本。升级请从获取本软件的渠道下载新的安装包后安装。', true],
    [true, '新版本会在启动后自动提示，一键下载安装即可完成升级。', false],
  ])('with an update source %s: says what this build does and offers only what it can', async (source, says, disabled) => {
    backend({ has_update_source: () => source });
    render(<GeneralTab />);
    const card = section('软件更新');
    await within(card).findByText(says);
    const check = within(card).getByRole('button', { name: '检查更新' }) as HTMLButtonElement;
    await waitFor(() => expect((within(card).getByRole('checkbox', { name: '启动时自动检查' }) as HTMLInputElement).disabled).toBe(disabled));
    expect(check.disabled).toBe(disabled);
  });
});
