// Set-up guides of the platforms: how to open the model service and the web-search component in each console.
import { ExternalLink } from '../../components/ExternalLink';
import { Modal } from '../../components/Modal';
import { btnPrimary } from '../../components/ui';
import { platformName } from '../../lib/platforms';
import { registerPlatformGuide } from '../../stores/guide';

interface Guide {
  steps: string[];
  links: { label: string; url: string }[];
}

export const GUIDES: Record<string, Guide> = {
  ark: {
    steps: [
      '登录火山方舟控制台，在「API Key 管理」创建 API Key 并复制。',
      '在「开通管理→模型」开通要使用的豆包模型（未开通时接口会返回 ModelNotOpen）。',
      '在「开通管理→应用组件」开通「联网内容插件」，探测才能获得带引用的联网回答。',
      '回到本软件，把 Key 粘贴到豆包卡片，失焦后会自动保存、拉取模型并测试连接。',
    ],
    links: [
      { label: '火山方舟控制台', url: 'https://console.volcengine.com/ark' },
    ],
  },
  qwen: {
    steps: [
      '登录阿里云百炼控制台，开通模型服务。',
      '在「API-KEY」页面创建 Key 并复制。',
      '回到本软件粘贴 Key；通义默认开启联网搜索，无需额外开通。',
    ],
    links: [{ label: '百炼控制台', url: 'https://bailian.console.aliyun.com/' }],
  },
  kimi: {
    steps: ['登录 Moonshot 开放平台，完成实名认证并充值。', '在「API Key 管理」新建 Key 并复制。', '回到本软件粘贴 Key；联网搜索由内置工具提供。'],
    links: [{ label: 'Moonshot 开放平台', url: 'https://platform.moonshot.cn/console/api-keys' }],
  },
  zhipu: {
    steps: ['登录智谱开放平台，完成实名认证。', '在「API Keys」页面添加新的 Key 并复制。', '回到本软件粘贴 Key；联网搜索以 web_search 工具开启。'],
    links: [{ label: '智谱开放平台', url: 'https://open.bigmodel.cn/usercenter/apikeys' }],
  },
  yuanbao: {
    steps: ['登录腾讯云混元控制台，开通混元大模型服务。', '在「API Key 管理」创建 Key 并复制。', '回到本软件粘贴 Key，拉取模型列表后测试连接。'],
    links: [{ label: '腾讯云混元控制台', url: 'https://console.cloud.tencent.com/hunyuan' }],
  },
  deepseek: {
    steps: ['登录 DeepSeek 开放平台并充值。', '在「API keys」页面创建 Key 并复制。', '回到本软件粘贴 Key；DeepSeek 也是默认的辅助检测 AI。'],
    links: [{ label: 'DeepSeek 开放平台', url: 'https://platform.deepseek.com/api_keys' }],
  },
  wenxin: {
    steps: ['登录百度智能云千帆控制台，开通模型服务。', '在「API Key」页面创建 Key 并复制。', '回到本软件粘贴 Key；文心的联网搜索带引用返回。'],
    links: [{ label: '千帆控制台', url: 'https://console.bce.baidu.com/qianfan/' }],
  },
};

function GuideDialog({ platformId, onClose }: { platformId: string; onClose: () => void }) {
  const guide = GUIDES[platformId];
  return (
    <Modal
      title={`${platformName(platformId)} · 开通指引`}
      width={640}
      onClose={onClose}
      footer={
        <button type="button" className={btnPrimary} onClick={onClose}>
          知道了
        </button>
      }
    >
      <ol className="list-decimal space-y-1.5 pl-5 leading-relaxed">
        {guide.steps.map((s) => (
          <li key={s}>{s}</li>
        ))}
      </ol>
      <div className="mt-4 space-y-1">
        {guide.links.map((l) => (
          <p key={l.url}>
            <ExternalLink url={l.url}>{l.label}</ExternalLink>
          </p>
        ))}
      </div>
    </Modal>
  );
}

let registered = false;

/** Makes the guides available to every page (the probe dialog links to them too). */
export function registerPlatformGuides(): void {
  if (registered) return;
  registered = true;
  for (const id of Object.keys(GUIDES)) {
    registerPlatformGuide(id, ({ onClose }) => <GuideDialog platformId={id} onClose={onClose} />);
  }
}
