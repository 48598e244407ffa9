import { useEffect, useState } from 'react';
import { api } from '../../api/general';
import type { SiteScope } from '../../api/types';
import { InfoTip } from '../../components/InfoTip';
import { MessageLine } from '../../components/MessageLine';
import { btnPrimary, field } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { DEFAULT_SCOPE_PAGES, joinScopePaths, scopePages, splitScopePaths } from '../../lib/audit';
import { failureText, successText } from '../../lib/message';

const input = `w-full ${field} px-2 py-1 text-sm`;

/** The crawl scope of the typed address's domain; only a verified domain may have one. */
export function ScopeBlock({ url }: { url: string }) {
  const [scope, setScope] = useState<SiteScope | null>(null);
  const [allow, setAllow] = useState('');
  const [deny, setDeny] = useState('');
  const [pages, setPages] = useState(String(DEFAULT_SCOPE_PAGES));
  const [saving, setSaving] = useState(false);
  const [msg, setMsg] = useFlash();

  useEffect(() => {
    setScope(null);
    const address = url.trim();
    if (!address) return;
    let live = true;
    const t = setTimeout(() => {
      api.getSiteScope(address).then(
        (s) => {
          if (!live) return;
          setScope(s);
          setAllow(joinScopePaths(s.allowPaths));
          setDeny(joinScopePaths(s.denyPaths));
          setPages(String(s.maxPages ?? DEFAULT_SCOPE_PAGES));
        },
        () => live && setScope(null),
      );
    }, 400);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [url]);

  if (!scope || !scope.domain) return null;
  if (!scope.verified) {
    return <p className="text-xs text-muted-foreground">该站点未通过所有权验证——先完成上方验证流程，即可配置抓取范围。</p>;
  }
  const cap = scope.maxPagesCap ?? 30;

  async function save() {
    setSaving(true);
    try {
      const allowPaths = splitScopePaths(allow);
      const denyPaths = splitScopePaths(deny);
      const maxPages = scopePages(pages, cap);
      await api.setSiteScope(url.trim(), allowPaths, denyPaths, maxPages);
      setAllow(joinScopePaths(allowPaths));
      setDeny(joinScopePaths(denyPaths));
      setPages(String(maxPages));
      setMsg(successText('抓取范围已保存，下次体检生效'));
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setSaving(false);
    }
  }

  return (
    <div className="space-y-2 rounded-md border border-border p-3 text-xs" data-testid="scope-block">
      <p className="flex items-center gap-1.5 font-medium">
        抓取范围 · {scope.domain}
        <InfoTip text="只作用于已验证的自有站点：允许目录 = 白名单（留空表示除黑名单外全部可抓）；禁止目录优先级更高；页数硬顶 30。robots.txt 的规则始终叠加遵守（取更严格者）。" />
      </p>
      <div className="grid gap-2 sm:grid-cols-[1fr_1fr_auto]">
        <label className="space-y-1">
          <span>允许目录</span>
          <input className={input} aria-label="允许目录" placeholder="如 /blog，/faq（留空=不限）" value={allow} onChange={(e) => setAllow(e.target.value)} />
        </label>
        <label className="space-y-1">
          <span>禁止目录</span>
          <input className={input} aria-label="禁止目录" placeholder="如 /admin，/private" value={deny} onChange={(e) => setDeny(e.target.value)} />
        </label>
        <label className="space-y-1">
          <span>内链页数</span>
          <span className="flex items-center gap-1">
            <input
              className={`${input} w-16`}
              aria-label="内链页数"
              type="number"
              min={1}
              max={cap}
              value={pages}
              onChange={(e) => setPages(e.target.value)}
            />
            / {cap}
          </span>
        </label>
      </div>
      <button type="button" className={btnPrimary} disabled={saving} onClick={() => void save()}>
        {saving ? '保存中…' : '保存范围'}
      </button>
      <MessageLine msg={msg} className="" />
    </div>
  );
}
