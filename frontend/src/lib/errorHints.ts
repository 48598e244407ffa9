export interface ErrorHint {
  hint: string;
  /** The platform whose set-up guide explains the fix. */
  guide: string;
}

/** Known causes of platform errors, checked on the lower-cased error text (one also on the text as received). */
export function errorHint(error: string): ErrorHint | null {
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
  return null;
}
