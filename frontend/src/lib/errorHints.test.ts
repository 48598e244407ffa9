import { describe, expect, it } from 'vitest';
import { errorHint } from './errorHints';

const MODEL = '模型服务未开通：方舟控制台「开通管理→模型」开通后重试';
const SEARCH = '联网搜索被拒：方舟控制台「开通管理→应用组件」开通「联网内容插件」';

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
});
