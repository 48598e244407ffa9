import { useState } from 'react';
import { api } from '../../api/general';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ExternalLink } from '../../components/ExternalLink';
import { MessageLine } from '../../components/MessageLine';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnGhost, btnPrimary } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { useRead } from '../../hooks/useRead';
import { failureText } from '../../lib/message';

interface Discovery {
  provider: string;
  providerName: string;
  answer: string;
  domains: { domain: string; category: string }[];
}

const input = 'w-full rounded-md border border-border bg-card px-2.5 py-1.5 text-sm';

export function RegistrationTab({ projectId }: { projectId: string }) {
  return (
    <div className="space-y-4">
      <ContentItems projectId={projectId} />
      <BrandDiscovery projectId={projectId} />
    </div>
  );
}

function ContentItems({ projectId }: { projectId: string }) {
  const [url, setUrl] = useState('');
  const [title, setTitle] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [msg, setMsg, succeeded] = useFlash();

  const registered = useRead(async () => {
    const list = await api.listContentItems(projectId);
    return Array.isArray(list) ? list : [];
  }, projectId);
  const items = registered.data ?? [];
  const load = registered.reload;

  async function add() {
    if (!url.trim()) {
      setMsg('✗ 请输入内容 URL');
      return;
    }
    setBusy(true);
    setMsg('');
    try {
      await api.addContentItem(projectId, url.trim(), title.trim() ? title.trim() : null, note.trim());
      setUrl('');
      setTitle('');
      setNote('');
      await load();
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  async function remove(itemId: string) {
    try {
      await api.removeContentItem(itemId);
      succeeded();
      await load();
    } catch (e) {
      setMsg(failureText(e));
    }
  }

  return (
    <SectionCard
      title="登记我的文章（可选）"
      subtitle="信源明细只包含「已被引用」的链接；要盯一篇还没被引用的第三方文章（知乎/媒体稿），登记它的 URL 即可——纯本地登记与匹配，软件不访问该链接。"
    >
      <div className="grid gap-2 md:grid-cols-[2fr_1fr_1fr_auto]">
        <input
          className={input}
          aria-label="URL"
          placeholder="https://zhuanlan.zhihu.com/p/123456（仅限您本人发布的文章）"
          value={url}
          onChange={(e) => setUrl(e.target.value)}
        />
        <input className={input} placeholder="标题（选填）" value={title} onChange={(e) => setTitle(e.target.value)} />
        <input className={input} placeholder="备注" value={note} onChange={(e) => setNote(e.target.value)} />
        <button type="button" className={btnPrimary} disabled={busy} onClick={() => void add()}>
          登记
        </button>
      </div>
      <MessageLine msg={msg} />
      {registered.error && <ReadFailure className="mt-2 text-sm" error={registered.error} onRetry={() => void registered.reload()} />}
      {items.length > 0 && (
        <ul className="mt-3 divide-y divide-border/60 text-sm">
          {items.map((item) => (
            <li key={item.id} className="flex items-center gap-3 py-2" data-testid="content-item">
              <div className="min-w-0 flex-1 truncate">
                <ExternalLink url={item.url}>{item.title || item.url}</ExternalLink>
                {item.note && <span className="text-muted-foreground"> · {item.note}</span>}
              </div>
              <span className="shrink-0 text-xs" title="该内容（域名/链接级匹配）出现在 AI 回答引用中的次数，本地实时计算。">
                被引 {item.citationsMatched ?? 0}
              </span>
              <button type="button" className={`${btnGhost} text-xs`} onClick={() => void remove(item.id)}>
                删除登记
              </button>
            </li>
          ))}
        </ul>
      )}
    </SectionCard>
  );
}

function BrandDiscovery({ projectId }: { projectId: string }) {
  const [result, setResult] = useState<Discovery | null>(null);
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState(false);
  const [msg, setMsg] = useFlash();

  async function discover() {
    setBusy(true);
    setMsg('');
    try {
      setResult((await api.discoverBrandSources(projectId)) as Discovery);
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <SectionCard
      title="联网代查品牌信源"
      subtitle="用已配置的带联网平台（推荐豆包）代查「哪些网站/平台有介绍品牌的内容」。复用探测通道与口径，会产生一次真实 API 调用。"
      actions={
        <button type="button" className={btnPrimary} disabled={busy} onClick={() => setConfirm(true)}>
          开始代查
        </button>
      }
    >
      <MessageLine msg={msg} className="mb-2 text-xs" />
      {result ? (
        <div className="space-y-2 text-sm">
          <p className="text-xs text-muted-foreground">AI 代查 · {result.providerName || result.provider}</p>
          {Array.isArray(result.domains) && result.domains.length > 0 && (
            <ul className="flex flex-wrap gap-1.5">
              {result.domains.map((d) => (
                <li key={d.domain} className="rounded bg-muted px-2 py-0.5 text-xs">
                  {d.domain}
                  {d.category ? ` · ${d.category}` : ''}
                </li>
              ))}
            </ul>
          )}
          <p className="whitespace-pre-wrap break-words text-xs leading-relaxed">{result.answer}</p>
        </div>
      ) : (
        <p className="text-xs text-muted-foreground">还没有代查过——结果标注「AI 代查口径，仅供参考」，命中的平台可作为内容布局的候选阵地。</p>
      )}
      {confirm && (
        <ConfirmDialog
          title="联网代查"
          message="联网代查会产生一次真实 API 调用（费用由你的平台 key 承担，通常几厘钱）。"
          onConfirm={() => void discover()}
          onClose={() => setConfirm(false)}
        />
      )}
    </SectionCard>
  );
}
