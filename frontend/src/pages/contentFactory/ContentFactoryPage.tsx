import { useState } from 'react';
import { TabBar } from '../../components/TabBar';
import { useProjects } from '../../stores/project';
import { PageFrame } from '../PageFrame';
import { BrandTab } from './BrandTab';
import { CheckTab } from './CheckTab';
import { TopicsTab } from './TopicsTab';

type Tab = 'check' | 'topics' | 'brand';

const TABS: { id: Tab; label: string }[] = [
  { id: 'check', label: '文章检测' },
  { id: 'topics', label: '缺口选题' },
  { id: 'brand', label: '品牌资料' },
];

export function ContentFactoryPage() {
  const projectId = useProjects((s) => s.activeId);
  const [tab, setTab] = useState<Tab>('check');
  // A tab loads when first opened and keeps its state while the others are shown.
  const [opened, setOpened] = useState<Set<Tab>>(() => new Set<Tab>(['check']));
  const open = (t: Tab) => {
    setTab(t);
    setOpened((s) => (s.has(t) ? s : new Set(s).add(t)));
  };
  return (
    <PageFrame
      page="content-factory"
      title="内容体检"
      subtitle="发文前合规把关、缺口选题与品牌资料（检测类功能，不生成内容）"
    >
      <TabBar tabs={TABS} tab={tab} onChange={open} />
      <div hidden={tab !== 'check'}>
        <CheckTab projectId={projectId} />
      </div>
      {opened.has('topics') && (
        <div hidden={tab !== 'topics'}>
          <TopicsTab key={projectId} projectId={projectId} />
        </div>
      )}
      {opened.has('brand') && (
        <div hidden={tab !== 'brand'}>
          <BrandTab key={projectId} projectId={projectId} />
        </div>
      )}
    </PageFrame>
  );
}
