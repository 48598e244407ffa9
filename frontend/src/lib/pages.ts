export const PAGE_IDS = [
  'home',
  'dashboard',
  'project',
  'audit',
  'source',
  'automation',
  'content-factory',
  'settings',
] as const;

export type PageId = (typeof PAGE_IDS)[number];

export interface PageHelpText {
  purpose: string;
  can: string[];
  steps: [string, string, string];
  question: string;
  answer: string;
}

export interface PageInfo {
  id: PageId;
  label: string;
  /** Mounted afresh when the current project changes. */
  recreate: boolean;
  help: PageHelpText;
}

export const PAGES: Record<PageId, PageInfo> = {
  home: {
    id: 'home',
    label: '首页',
    recreate: false,
    help: {
      purpose: '所有品牌项目的总览驾驶舱：一眼看清每个品牌的可见性总分与探测系统是否正常，点击任意卡片直达该项目看板。',
      can: ['并排查看每个品牌项目的可见性总分与最近探测时间', '确认各 AI 平台的 Key 与自动化任务是否正常运转', '点击项目卡片直接进入该项目的看板'],
      steps: ['在「项目」页创建品牌项目并完善品牌信息', '在「设置」页配置各 AI 平台的 API Key', '回到首页查看各项目的分数与探测状态'],
      question: '为什么某个项目没有分数？',
      answer: '该项目还没有完成过探测，或新回答仍在解析中。到看板点「立即探测」，完成后首页会自动刷新。',
    },
  },
  dashboard: {
    id: 'dashboard',
    label: '看板',
    recreate: true,
    help: {
      purpose: '把「各大 AI 在多大程度上知道并推荐你的品牌」变成可度量的分数与图表——这是软件的核心看板。',
      can: ['一键向已配 Key 的 AI 平台发起探测', '查看提及率、排名、情感等指标与趋势图', '下钻到每一道问题、每一次回答与引用来源'],
      steps: ['在「项目」页完善品牌信息，并让 AI 生成问题池', '在「设置」页配置各平台的 API Key', '回到这里点「立即探测」'],
      question: '探测会花多少钱？',
      answer: '费用由各平台按你自己的 Key 计费，软件不另收费；探测前可以看到按平台估算的费用。',
    },
  },
  project: {
    id: 'project',
    label: '项目',
    recreate: true,
    help: {
      purpose: '一个项目 = 一个品牌 / 产品线，拥有独立的问题池、探测数据与报告。多品牌互不干扰。',
      can: ['创建、重命名和删除品牌项目', '填写品牌名、别名、竞品、官网与简介', '维护问题池：手动添加、批量导入或让 AI 生成'],
      steps: ['新建项目并填写品牌名称', '补充别名、竞品和官网，让解析更准确', '生成或导入问题池，然后去看板探测'],
      question: '别名和竞品有什么用？',
      answer: '解析回答时，别名同样算作提及你的品牌，竞品用于对比排名与份额；填得越全，指标越准。',
    },
  },
  audit: {
    id: 'audit',
    label: '优化',
    recreate: true,
    help: {
      purpose: '让官网更容易被 AI 引用：对官网做 GEO 体检、生成 AI 物料、优化待发布的内容。',
      can: ['对已验证的官网做 GEO 体检并对比竞品', '生成 llms.txt、FAQ 结构化数据等 AI 物料', '评审待发布的内容并给出修改建议'],
      steps: ['完成官网的所有权验证', '运行一次官网体检，查看问题清单', '按建议修改官网或生成物料后再次体检'],
      question: '为什么要先验证官网？',
      answer: '体检会抓取网站页面，只对你拥有或获授权的网站进行，验证可以避免误抓他人网站。',
    },
  },
  source: {
    id: 'source',
    label: '信源',
    recreate: true,
    help: {
      purpose: '追踪 AI 回答时引用了哪些网站和平台——谁在替你的品牌说话，你在哪些信源上有存在感。',
      can: ['查看被 AI 引用最多的网站与网址', '登记自己发布的内容并追踪是否被引用', '人工校准解析结果，导入网站流量日志'],
      steps: ['先在看板完成至少一轮探测', '在这里查看引用来源的分布与排名', '把高权重信源列入你的内容投放计划'],
      question: '为什么有的回答没有引用来源？',
      answer: '只有开启联网搜索的平台才会返回引用网址；未联网的回答不包含来源信息。',
    },
  },
  automation: {
    id: 'automation',
    label: '自动化',
    recreate: false,
    help: {
      purpose: '让探测、官网体检、报告按计划自动执行——不用人工点，软件到点自己干活。',
      can: ['为每个项目设置定时探测、官网体检和诊断周报', '设定每月自动化预算，超出即停', '查看执行日历和历史记录，也可立即运行'],
      steps: ['选择项目并打开需要的任务类型', '设置执行频率与每月预算', '保持软件运行（可最小化到托盘），到点自动执行'],
      question: '电脑关机时任务会执行吗？',
      answer: '不会。定时任务只在软件运行期间按计划触发；建议开启「关闭时最小化到托盘」，让软件常驻后台。',
    },
  },
  'content-factory': {
    id: 'content-factory',
    label: '内容体检',
    recreate: false,
    help: {
      purpose: 'GEO 文章合规检查与选题建议。',
      can: ['检查文章中的违规用语与表述风险', '按规则包给出逐条修改建议', '根据探测结果推荐值得写的选题'],
      steps: ['粘贴文章或选择文件', '运行体检查看问题清单', '按建议修改后导出'],
      question: '规则包可以自定义吗？',
      answer: '可以。规则包可以导入、编辑和导出，随时恢复为内置规则。',
    },
  },
  settings: {
    id: 'settings',
    label: '设置',
    recreate: false,
    help: {
      purpose: '配置各 AI 平台的 API Key（自带 Key 模式，BYO）与软件的通用偏好。',
      can: ['填写各 AI 平台的 API Key、模型与接口地址', '选择解析模型，设置外观与通用偏好', '配置报告邮件、群机器人推送与开放接口'],
      steps: ['在「平台配置」填入至少一个平台的 API Key', '点「测试连接」确认 Key 可用', '在「通用设置」按需调整外观与偏好'],
      question: 'API Key 安全吗？',
      answer: 'Key 只保存在本机，经 AES-256-GCM 加密后写入本地数据库，除调用对应平台外不会发往任何地方。',
    },
  },
};

/** The page an address hash names ("#/dashboard"), null for none or an unknown one. */
export function pageFromHash(hash: string): PageId | null {
  const name = hash.replace(/^#\/?/, '').split(/[?&]/)[0];
  return (PAGE_IDS as readonly string[]).includes(name) ? (name as PageId) : null;
}

/** A page's own settings in its address: "#/dashboard?tab=competition" gives tab=competition. */
export function hashParams(hash: string): URLSearchParams {
  const at = hash.indexOf('?');
  return new URLSearchParams(at < 0 ? '' : hash.slice(at + 1));
}

/** The address hash of a page and its settings (empty ones left out); it never carries the token. */
export function pageHash(page: PageId, params?: URLSearchParams): string {
  const kept = new URLSearchParams();
  for (const [k, v] of params ?? []) if (v) kept.set(k, v);
  const query = kept.toString();
  return query ? `#/${page}?${query}` : `#/${page}`;
}
