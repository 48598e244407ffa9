import { describe, expect, it } from 'vitest';
import { errorHint } from './errorHints';

const MODEL = '模型服务未开通：方舟控制台「开通管理→模型」开通后重试';
const SEARCH = '联网搜索被拒：方舟控制台「开通管理→应用组件」开通「联网内容插件」';
const CHECK = '：请检查接口地址（Base URL）是否填对，或本机网络、代理是否可用';

describe('errorHint', () => {
  it.each([
    ['Error: ModelNotOpen for ep-123', MODEL],
    ['Your account has NOT ACTIVATED THE MODEL', MODEL],
    ['tool web_search is unavailable', SEARCH],
    ['Web Search denied', SEARCH],
    ['Plugin is not enabled', SEARCH],
    ['请先开通联网内容插件', SEARCH],
    ['该组件尚未开通', SEARCH],
    ['plugin ok', null],
    ['HTTP 401 invalid api key', null],
    ['', null],
  ])('%s', (error, hint) => {
    expect(errorHint(error)?.hint ?? null).toBe(hint);
    if (hint) expect(errorHint(error)?.guide).toBe('ark');
  });

  it.each([
    ["network: Failed to connect to 127.0.0.1 port 39617 after 0 ms: Couldn't connect to server", 'kimi', `无法连接Kimi（127.0.0.1:39617）${CHECK}`],
    ['network: Failed to connect to ::1 port 8080 after 3 ms: Connection refused', 'qwen', `无法连接通义（[::1]:8080）${CHECK}`],
    ['network: Could not resolve host: api.moonshot.example', 'ark', `无法连接豆包（api.moonshot.example）${CHECK}`],
    ['网络错误: Could not resolve host: api.example.cn（检查网络/代理）', 'zhipu', `无法连接智谱（api.example.cn）${CHECK}`],
    ['network: Could not resolve host: 品牌.中国', 'wenxin', `无法连接文心（品牌.中国）${CHECK}`],
    ['network: Connection timed out after 10002 milliseconds', 'deepseek', `无法连接DeepSeek${CHECK}`],
    ["network: Couldn't connect to server", '', `无法连接该平台${CHECK}`],
    ['network: Operation timed out after 120000 milliseconds with 0 bytes received', 'kimi', null],
    ['http 502: bad gateway', 'kimi', null],
  ])('names the platform and the address it could not reach: %s', (error, platform, hint) => {
    const found = errorHint(error, platform);
    expect(found?.hint ?? null).toBe(hint);
    // The failing platform's own guide explains its address.
    if (hint) expect(found?.guide).toBeUndefined();
  });
});
