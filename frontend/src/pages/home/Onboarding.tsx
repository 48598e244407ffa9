import { CheckCircle2 } from 'lucide-react';
import { useState } from 'react';
import { btnPrimary, btnSecondary, card } from '../../components/ui';
import { onboardingDone } from '../../lib/home';
import type { PageId } from '../../lib/pages';
import type { HomeData } from './homeData';
import { useNavigate } from './useNavigate';

export const GUIDE_DISMISSED_KEY = 'cv-home-guide-dismissed';

function readDismissed(): boolean {
  try {
    return localStorage.getItem(GUIDE_DISMISSED_KEY) === '1';
  } catch {
    return false;
  }
}

function writeDismissed(on: boolean) {
  try {
    if (on) localStorage.setItem(GUIDE_DISMISSED_KEY, '1');
    else localStorage.removeItem(GUIDE_DISMISSED_KEY);
  } catch {
    /* storage unavailable: the choice lasts for this view only */
  }
}

const STEPS: { title: string; hint: string; action: string; page: PageId }[] = [
  { title: '创建项目', hint: '填写品牌名即可，别名/竞品/官网验证都可以之后再补。', action: '去创建', page: 'project' },
  {
    title: '配置 AI 平台',
    hint: '至少配置一家平台的 API key（推荐豆包或文心）。设置页内有逐步开通指引。',
    action: '去设置',
    page: 'settings',
  },
  { title: '添加监测问题', hint: '品牌词之外，建议覆盖品类词与竞品语境；支持批量粘贴导入。', action: '去添加', page: 'project' },
  {
    title: '跑第一次探测',
    hint: '逐平台提问并解析提及/名次/情绪，完成后看板会生成品牌可见性总分。',
    action: '开始探测',
    page: 'dashboard',
  },
];

/** The four first steps, ticked as they are done; can be skipped and shown again. */
export function Onboarding({ data }: { data: HomeData }) {
  const [dismissed, setDismissed] = useState(readDismissed);
  const go = useNavigate();
  const done = onboardingDone(data.overview.projects, data.configs, data.overview.totals.enabledQuestions ?? 0);
  if (dismissed) {
    return (
      <div className={`${card} p-5`}>
        <h2 className="text-base font-semibold">欢迎使用Veltora</h2>
        <p className="mt-1 text-sm text-muted-foreground">先去创建一个项目、配置 AI 平台，即可开始监测品牌在 AI 问答中的曝光。</p>
        <div className="mt-3 flex flex-wrap gap-2">
          <button type="button" className={btnPrimary} onClick={() => go('project')}>
            去项目页
          </button>
          <button type="button" className={btnSecondary} onClick={() => go('settings')}>
            去设置平台
          </button>
          <button
            type="button"
            className={btnSecondary}
            onClick={() => {
              writeDismissed(false);
              setDismissed(false);
            }}
          >
            重新显示引导
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className={`${card} p-6`}>
      <h2 className="text-lg font-bold">欢迎使用Veltora</h2>
      <p className="mt-1 text-sm text-muted-foreground">
        监测你的品牌在各 AI 平台问答中的曝光。完成下面四步，即可看到第一份品牌可见性报告。
      </p>
      <ol className="mt-5 space-y-3" aria-label="上手步骤">
        {STEPS.map((s, i) => (
          <li key={s.title} className="flex items-start justify-between gap-4 rounded-lg border border-border p-4" data-done={done[i]}>
            <div className="flex min-w-0 items-start gap-3">
              {done[i] ? (
                <CheckCircle2 className="mt-0.5 h-5 w-5 shrink-0 text-success" />
              ) : (
                <span className="mt-0.5 flex h-5 w-5 shrink-0 items-center justify-center rounded-full border border-border-strong text-xs text-muted-foreground">
                  {i + 1}
                </span>
              )}
              <div className="min-w-0">
                <p className={`font-medium ${done[i] ? 'text-muted-foreground line-through' : ''}`}>
                  第 {i + 1} 步 · {s.title}
                </p>
                <p className="mt-0.5 text-xs text-muted-foreground">{s.hint}</p>
              </div>
            </div>
            {!done[i] && (
              <button type="button" className={`${btnPrimary} shrink-0`} onClick={() => go(s.page)}>
                {s.action}
              </button>
            )}
          </li>
        ))}
      </ol>
      <button
        type="button"
        className="mt-4 text-xs text-muted-foreground hover:text-primary"
        onClick={() => {
          writeDismissed(true);
          setDismissed(true);
        }}
      >
        先随便看看，跳过引导
      </button>
    </div>
  );
}
