import { useState } from 'react';
import { PageFrame } from '../PageFrame';
import { GeneralTab } from './GeneralTab';
import { OpenApiTab } from './OpenApiTab';
import { PlatformsTab } from './platforms/PlatformsTab';

type Tab = 'platforms' | 'general' | 'openapi';

const TABS: { id: Tab; label: string }[] = [
  { id: 'platforms', label: '平台配置' },
  { id: 'general', label: '通用设置' },
  { id: 'openapi', label: '开放接口' },
];

export function SettingsPage() {
  const [tab, setTab] = useState<Tab>('platforms');
  return (
    <PageFrame
      page="settings"
      subtitle="自带 API key（BYO-API）：key 经 AES-GCM 加密存入本机数据库。填写后失焦自动保存并检测；模型可拉取列表下拉选择或手填。"
    >
      <div className="mb-4 flex gap-1 border-b border-border" role="tablist">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={tab === t.id}
            onClick={() => setTab(t.id)}
            className={`-mb-px border-b-2 px-3 py-2 text-sm ${
              tab === t.id ? 'border-primary font-medium text-primary' : 'border-transparent text-muted-foreground hover:text-foreground'
            }`}
          >
            {t.label}
          </button>
        ))}
      </div>
      {tab === 'platforms' && <PlatformsTab />}
      {tab === 'general' && <GeneralTab />}
      {tab === 'openapi' && <OpenApiTab />}
    </PageFrame>
  );
}
