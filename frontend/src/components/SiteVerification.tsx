import { CheckCircle2, ShieldCheck } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api } from '../api/general';
import type { SiteVerification as Verification } from '../api/types';
import { failureText, successText } from '../lib/message';
import { downloadText, isBrowserTab } from '../lib/bridge';
import { verificationFileText, verificationFileUrl } from '../lib/project';
import { MessageLine } from './MessageLine';
import { btnPrimary, btnSecondary } from './ui';

/** The ownership proof of a web site: make the verification file, upload it, let the backend fetch it. */
export function SiteVerification({ url, onVerified }: { url: string; onVerified?: (v: Verification) => void }) {
  const [state, setState] = useState<Verification | null>(null);
  const [savedPath, setSavedPath] = useState('');
  const [msg, setMsg] = useState('');
  const [busy, setBusy] = useState<'' | 'create' | 'check'>('');

  useEffect(() => {
    setState(null);
    setMsg('');
    setSavedPath('');
    if (!url.trim()) return;
    let live = true;
    const t = setTimeout(() => {
      api.getSiteVerification(url.trim()).then(
        (v) => live && setState(v),
        () => live && setState(null),
      );
    }, 400);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [url]);

  if (!state || !state.domain) return null;

  if (state.verified) {
    return (
      <p className="flex items-center gap-1.5 rounded-md bg-success/10 px-3 py-2 text-xs text-success">
        <CheckCircle2 className="h-4 w-4" />
        {state.domain} 已通过所有权验证
      </p>
    );
  }

  async function create() {
    setBusy('create');
    setMsg('');
    try {
      const v = await api.createSiteVerification(url.trim());
      setState((cur) => ({ ...(cur ?? v), ...v }));
      if (v.filePath) {
        setSavedPath(v.filePath);
        // The program wrote it into this machine's download folder; a browser tab, perhaps on another
        // machine, also gets it as a download (its content is the token the name carries).
        const text = verificationFileText(v.fileName ?? '');
        if (isBrowserTab() && text) downloadText(v.fileName ?? '', text);
        setMsg(successText(`已保存到：${v.filePath}`));
      }
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setBusy('');
    }
  }

  async function check() {
    setBusy('check');
    setMsg('');
    try {
      const v = await api.checkSiteVerification(url.trim());
      if (v.verified) {
        const next = { ...state!, ...v, verified: true };
        setState(next);
        onVerified?.(next);
      }
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setBusy('');
    }
  }

  const fileName = state.fileName || 'veltora-verification-*.txt';
  return (
    <div className="space-y-2 rounded-md border border-warning/40 bg-warning/5 p-3 text-xs">
      <p className="flex items-center gap-1.5 font-medium">
        <ShieldCheck className="h-4 w-4 text-warning" />
        站点所有权验证 · {state.domain}
      </p>
      <div className="flex flex-wrap items-center gap-2">
        <span>1. 下载验证文件并上传到 {state.domain} 根目录</span>
        <code className="rounded bg-muted px-1.5 py-0.5">{fileName}</code>
        <button type="button" className={btnSecondary} disabled={!!busy} onClick={() => void create()}>
          {state.fileName ? '重新生成' : '生成验证文件'}
        </button>
        {savedPath && !isBrowserTab() && (
          <button type="button" className="text-primary hover:underline" onClick={() => api.revealItemInDir(savedPath).catch(() => undefined)}>
            打开所在目录
          </button>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <span>2. 确认可公开访问：</span>
        <code className="break-all rounded bg-muted px-1.5 py-0.5">{verificationFileUrl(state.domain, fileName)}</code>
        <button type="button" className={btnPrimary} disabled={!!busy} onClick={() => void check()}>
          我已上传，验证
        </button>
      </div>
      <MessageLine msg={msg} className="" />
    </div>
  );
}
