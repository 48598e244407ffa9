import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../lib/bridge';
import { createTestTransport } from '../lib/testTransport';
import { AgreementText } from './Agreement';

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('privacy statement', () => {
  it.each([
    [false, '3. 网络访问：软件只会连接以下地址——你配置的各 AI 模型平台，以及你验证或体检的网站。本版本没有配置更新服务器，不会联网检查或下载新版本。'],
    [true, '3. 网络访问：软件只会连接以下地址——你配置的各 AI 模型平台、你验证或体检的网站，以及用于检查新版本的更新服务器。更新检查可以在「设置」中关闭。'],
  ])('with an update source %s names the connections this build makes', async (source, says) => {
    setTransport(createTestTransport({ has_update_source: () => source }));
    render(<AgreementText />);
    expect(await screen.findByText(says)).toBeTruthy();
    expect(screen.getAllByText(/^3\. 网络访问/)).toHaveLength(1);
  });
});
