// Rules of the settings page: platform status, model auto-choice and the diagnostics text.
import type { DiagInfo, PlatformCatalogEntry, ProviderConfig } from '../api/types';

export type PlatformStatus = 'unset' | 'unreadable' | 'paused' | 'bad' | 'ok';

/** What the page says of a platform whose stored key cannot be decrypted: it has a key, unusable for now. */
export const KEY_UNREADABLE = 'Key 无法读取';

/** What the user can do about it: the keys are kept, only the master key that opens them is out of reach. */
export const KEY_UNREADABLE_HINT =
  '已保存的 Key 还在，只是本机用来解密的主钥匙（系统凭据保险箱或数据目录里的钥匙文件）暂时读不到，读到之前不能探测，也不能保存新 Key。可先重启 Veltora 再看；仍不行，点本页下方「复制诊断信息」并「打开日志位置」，把 app.log 一并发给支持。';

/** A key is stored but cannot be read (the master key is missing); such a platform cannot probe. */
export const keyUnreadable = (config: ProviderConfig | undefined): boolean => !!config && !config.hasKey && !!config.keyUnreadable;

export function platformStatus(config: ProviderConfig | undefined): PlatformStatus {
  if (keyUnreadable(config)) return 'unreadable';
  if (!config || !config.hasKey) return 'unset';
  if (config.paused) return 'paused';
  if (config.lastTestOk === 0) return 'bad';
  return 'ok';
}

export const STATUS_CHIPS: Record<PlatformStatus, string> = {
  ok: '✓ 已配置',
  bad: '✗ Key 异常',
  paused: '⏸ 已暂停',
  unreadable: `✗ ${KEY_UNREADABLE}`,
  unset: '○ 未配置',
};

export const TIER_BADGES: Record<string, { label: string; tip: string }> = {
  T1: { label: 'T1 主力监测', tip: '主力监测平台：口径已实测校准，数据可信度最高' },
  T2: { label: 'T2', tip: 'T2 平台：可监测，口径一致性弱于 T1 或未校准，数据仅供参考' },
  Parser: { label: '解析模型', tip: '不参与监测：仅用作内部解析引擎（成本低）' },
  Experimental: { label: 'V1 待实测', tip: '计划 V1 接入：口径未实测' },
};

/** The name before a parenthesised note. */
export function shortName(name: string): string {
  const i = name.indexOf('（');
  return i >= 0 ? name.slice(0, i) : name;
}

/** Embedding and rerank models are never picked automatically. */
export const NEVER_AUTO_MODEL = /embed|rerank|ranker|bge/i;

/**
 * The model after a model-list fetch: the current one stays unless it is empty or never-picked; otherwise the
 * catalogue default when listed, else the first listed id that may be picked, else the first id.
 */
export function chooseModel(current: string, ids: string[], defaultModel: string): string {
  if (current && !NEVER_AUTO_MODEL.test(current)) return current;
  if (ids.length === 0) return current;
  if (defaultModel && ids.includes(defaultModel)) return defaultModel;
  return ids.find((id) => !NEVER_AUTO_MODEL.test(id)) ?? ids[0];
}

/** The model a save sends: typed, else configured, else the catalogue default. */
export function modelToSave(typed: string, config: ProviderConfig | undefined, entry: PlatformCatalogEntry | undefined): string {
  return typed.trim() || config?.model || entry?.defaultModel || '';
}

/** The text that "复制诊断信息" copies; it never carries a key. */
export function diagnosticsText(
  info: DiagInfo,
  configs: ProviderConfig[],
  nameOf: (id: string) => string,
  failedTests: { provider: string; message: string }[],
): string {
  const lines = ['Veltora 诊断信息', `版本：${info.version}`, `数据目录：${info.dataDir}`, `日志文件：${info.logPath}`, '', '平台配置：'];
  if (configs.length === 0) lines.push('（无）');
  for (const c of configs) {
    let line = `${nameOf(c.provider)}：${c.hasKey ? '已配置 Key' : keyUnreadable(c) ? KEY_UNREADABLE : '未配置'}`;
    if (c.model) line += ` · 模型 ${c.model}`;
    if (c.baseUrl) line += ` · 自定义地址 ${c.baseUrl}`;
    lines.push(line);
  }
  const failed = failedTests.filter((f) => !f.message.startsWith('⏳'));
  if (failed.length > 0) {
    lines.push('', '最近连接测试失败：');
    for (const f of failed) lines.push(`${nameOf(f.provider)}：${f.message}`);
  }
  return lines.join('\n');
}

export const PARSER_ORDER_TEXT = 'DeepSeek → 豆包 → 通义 → Kimi → 智谱 → 元宝 → 文心';

/** The ready-made instruction that connects any agent host to the local MCP server. */
export function agentPrompt(cvMcpPath: string): string {
  return [
    '请把你所在的 AI 助手接入本地 MCP 服务器「Veltora」，步骤如下：',
    `1. 服务器信息：名称 veltora；传输方式 stdio；启动命令 "${cvMcpPath}"（无参数，无需安装依赖）。`,
    '2. 查明你所属软件的 MCP 配置方式（配置文件位置与格式），把上述服务器写入用户级/全局配置，保留既有内容。',
    '3. 写入后：若你支持热重载 MCP，请重连并调用 get_meta 工具验证，把结果告诉我；若不支持热重载，告诉我重启哪个软件后生效。',
    '4. 若你所在的软件不支持本地 MCP 服务器，请直接说明，不要尝试变通。',
    '约束：只修改你自己的 MCP 配置，不做其他任何变更。',
  ].join('\n');
}

export function mcpConfigJson(cvMcpPath: string): string {
  return JSON.stringify({ mcpServers: { veltora: { command: cvMcpPath } } }, null, 2);
}
