export interface AgreementSection {
  title: string;
  paragraphs: string[];
}

const NETWORK_WITH_UPDATES =
  '3. 网络访问：软件只会连接以下地址——你配置的各 AI 模型平台、你验证或体检的网站，以及用于检查新版本的更新服务器。更新检查可以在「设置」中关闭。';
const NETWORK_WITHOUT_UPDATES =
  '3. 网络访问：软件只会连接以下地址——你配置的各 AI 模型平台，以及你验证或体检的网站。本版本没有配置更新服务器，不会联网检查或下载新版本。';

export const AGREEMENT: AgreementSection[] = [
  {
    title: '用户协议',
    paragraphs: [
      '1. 自带 Key：Veltora 通过你自行申请的各 AI 平台 API Key 调用模型。Key 的申请、保管与使用由你负责，调用产生的费用由对应平台按其价格直接向你收取，与本软件无关。',
      '2. 本地存储：项目、问题、探测回答与报告等全部数据只保存在本机的数据目录中。API Key 经 AES-256-GCM 加密后写入本地数据库，加密密钥由系统密钥环（Secret Service）保护；系统不提供密钥环时，密钥保存在数据目录中仅当前用户可读的私有密钥文件里。',
      '3. 仅供参考：AI 平台的回答以及软件据此得出的指标、诊断与建议均由模型生成或统计得出，可能存在错误或偏差，仅供参考，不构成任何商业、法律或投资意见。',
      '4. 合法使用：你只应监测自己拥有或获得授权的品牌；官网体检只应针对你已验证所有权的网站，抓取时遵守网站的 robots.txt。不得利用本软件从事任何违法或侵犯他人权益的活动。',
      '5. 责任限制：本软件按现状提供。在法律允许的范围内，对因使用或无法使用本软件造成的任何直接或间接损失（包括数据丢失、平台费用与业务损失），开发者不承担责任。',
    ],
  },
  {
    title: '隐私声明',
    paragraphs: [
      '1. 不收集数据：软件不收集、不上传你的任何数据，不包含任何统计或遥测功能。',
      '2. Key 加密保存：API Key 只以加密形式保存在本机，界面上只显示打码后的内容。',
      NETWORK_WITH_UPDATES,
    ],
  },
  {
    title: '',
    paragraphs: ['本协议与声明自 2026 年 1 月 1 日起生效。'],
  },
];

/** The texts as this build behaves: a build without an update source names no update server. */
export function agreementFor(hasUpdateSource: boolean): AgreementSection[] {
  if (hasUpdateSource) return AGREEMENT;
  return AGREEMENT.map((section) => ({
    ...section,
    paragraphs: section.paragraphs.map((p) => (p === NETWORK_WITH_UPDATES ? NETWORK_WITHOUT_UPDATES : p)),
  }));
}
