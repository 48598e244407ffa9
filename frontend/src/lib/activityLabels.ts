const KIND_LABELS: Record<string, string> = { probe: '探测链', audit: '官网体检', report: '诊断周报' };

const PHASE_LABELS: Record<string, string> = {
  probing: '探测中',
  parsing: '解析中',
  diagnosing: '生成诊断中',
  running: '执行中',
  success: '已完成',
  failed: '失败',
  interrupted: '已中断',
};

const STATUS_LABELS: Record<string, string> = {
  running: '探测中',
  completed: '完成',
  paused_429: '限流暂停',
  paused_fail: '连续失败暂停',
  failed: '失败',
  cancelled: '已取消',
  interrupted: '已中断',
};

export function activityKindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind;
}

export function activityPhaseLabel(phase: string): string {
  if (phase.startsWith('skipped')) return '已跳过';
  return PHASE_LABELS[phase] ?? phase;
}

export function activityStatusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}
