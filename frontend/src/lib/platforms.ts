const PLATFORM_NAMES: Record<string, string> = {
  ark: '豆包',
  qwen: '通义',
  kimi: 'Kimi',
  zhipu: '智谱',
  yuanbao: '元宝',
  deepseek: 'DeepSeek',
  wenxin: '文心',
};

/** The display name of a platform id; an unknown id is shown as it is. */
export function platformName(id: string): string {
  return PLATFORM_NAMES[id] ?? id;
}

const QUESTION_TYPE_LABELS: Record<string, string> = {
  category: '品类词',
  brand: '品牌词',
  competitor: '竞品语境',
};

export function questionTypeLabel(type: string): string {
  return QUESTION_TYPE_LABELS[type] ?? type;
}
