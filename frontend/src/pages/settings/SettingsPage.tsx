import { useState } from 'react';
import { TabBar } from '../../components/TabBar';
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
      <TabBar tabs={TABS} tab={tab} onChange={setTab} />
      {tab === 'platforms' && <PlatformsTab />}
      {tab === 'general' && <GeneralTab />}
      {tab === 'openapi' && <OpenApiTab />}
    </PageFrame>
  );
}
