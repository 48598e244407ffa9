import { platformName } from './platforms';

export interface ErrorHint {
  hint: string;
  /** The platform whose set-up guide explains the fix; none means the failing platform's own. */
  guide?: string;
}

// What the HTTP client says when it never reached the server (connect and name look-up failures).
const UNREACHABLE = [
  'failed to connect to',
  "couldn't connect to server",
  'could not resolve host',
  "couldn't resolve host",
  'could not resolve proxy',
  'connection refused',
  'connection timed out',
  'resolving timed out',
  'network is unreachable',
  'no route to host',
];

/** The address the client tried, as far as its message names one: "host:port", "host" or "". */
export function unreachableAddress(error: string): string {
  const connect = /failed to connect to ([\p{L}\p{N}_.:[\]-]+) port (\d+)/iu.exec(error);
  if (connect) return connect[1].includes(':') ? `[${connect[1]}]:${connect[2]}` : `${connect[1]}:${connect[2]}`;
  const resolve = /could not resolve host: ([\p{L}\p{N}_.:[\]-]+)/iu.exec(error);
  return resolve ? resolve[1] : '';
}

/**
 * Known causes of platform errors, checked on the lower-cased error text (one also on the text as
 * received). `platform` is the id of the platform that failed, named in hints that need it.
 */
export function errorHint(error: string, platform = ''): ErrorHint | null {
  const lower = error.toLowerCase();
  if (lower.includes('modelnotopen') || lower.includes('not activated the model')) {
    return { hint: '模型服务未开通：方舟控制台「开通管理→模型」开通后重试', guide: 'ark' };
  }
  if (
    lower.includes('web_search') ||
    lower.includes('web search') ||
    (lower.includes('plugin') && lower.includes('not')) ||
    error.includes('联网内容插件') ||
    (lower.includes('组件') && lower.includes('开通'))
  ) {
    return { hint: '联网搜索被拒：方舟控制台「开通管理→应用组件」开通「联网内容插件」', guide: 'ark' };
  }
  if (UNREACHABLE.some((words) => lower.includes(words))) {
    const name = platform ? platformName(platform) : '该平台';
    const address = unreachableAddress(error);
    return { hint: `无法连接${name}${address ? `（${address}）` : ''}：请检查接口地址（Base URL）是否填对，或本机网络、代理是否可用` };
  }
  return null;
}
