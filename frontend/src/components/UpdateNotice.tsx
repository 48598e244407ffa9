import { Download, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api } from '../api/general';
import type { UpdateDownloadProgress } from '../api/types';
import { listen } from '../lib/bridge';
import { formatMegabytes } from '../lib/format';
import { failureText } from '../lib/message';
import { useUpdateNotice } from '../live/updateCheck';
import { btnPrimary, btnSecondary, card, iconBtn } from './ui';

type Phase = { kind: 'idle' } | { kind: 'downloading'; percent: number; verifying: boolean } | { kind: 'installing' } | { kind: 'failed'; error: string };

export function UpdateNotice() {
  const update = useUpdateNotice((s) => s.update);
  const dismiss = useUpdateNotice((s) => s.dismiss);
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });

  useEffect(() => {
    if (!update) return;
    return listen<UpdateDownloadProgress>('update-download-progress', (p) => {
      setPhase((cur) => {
        if (cur.kind !== 'downloading') return cur;
        if (p.status === 'verifying') return { ...cur, verifying: true };
        if (p.status === 'completed') return { ...cur, percent: 100 };
        if (p.status === 'downloading' && typeof p.percentage === 'number') {
          return { ...cur, percent: Math.floor(p.percentage) };
        }
        return cur;
      });
    });
  }, [update]);

  if (!update) return null;
  const size = update.file_size > 0 ? `${formatMegabytes(update.file_size)} MB` : '';
  const busy = phase.kind === 'downloading' || phase.kind === 'installing';

  async function upgrade() {
    if (!update) return;
    setPhase({ kind: 'downloading', percent: 0, verifying: false });
    try {
      const path = await api.downloadUpdate(update.download_url, update.checksum);
      setPhase({ kind: 'installing' });
      await api.installUpdate(path);
    } catch (e) {
      setPhase({ kind: 'failed', error: failureText(e) });
    }
  }

  return (
    <div className={`${card} mx-6 mt-4 flex gap-4 border-primary/40 p-4 shadow-sm`}>
      <Download className="mt-0.5 h-5 w-5 shrink-0 text-primary" />
      <div className="min-w-0 flex-1">
        <div className="flex items-baseline gap-2">
          <span className="font-semibold">发现新版本</span>
          <span className="font-semibold text-primary">v{update.latest_version}</span>
          <span className="text-xs text-muted-foreground">当前 v{update.current_version}</span>
        </div>
        {update.release_notes && (
          <p className="mt-1 line-clamp-2 whitespace-pre-line text-sm text-muted-foreground" title={update.release_notes}>
            {update.release_notes}
          </p>
        )}
        {phase.kind === 'idle' && size && (
          <p className="mt-1 text-xs text-faint">安装包 {size} · 下载完成后自动安装并重启</p>
        )}
        {phase.kind === 'downloading' && (
          <div className="mt-2">
            <div className="h-1.5 overflow-hidden rounded-full bg-muted">
              <div className="h-full bg-primary transition-all" style={{ width: `${phase.percent}%` }} />
            </div>
            <p className="mt-1 text-xs text-muted-foreground">
              {phase.verifying ? '正在校验安装包完整性…' : `下载中 ${phase.percent}%${size ? ` · 共 ${size}` : ''}`}
            </p>
          </div>
        )}
        {phase.kind === 'installing' && <p className="mt-2 text-xs text-muted-foreground">正在安装，软件将自动重启…</p>}
        {phase.kind === 'failed' && <p className="mt-2 break-words text-xs text-destructive">{phase.error}</p>}
      </div>
      <div className="flex shrink-0 items-start gap-2">
        {(phase.kind === 'idle' || phase.kind === 'failed') && (
          <button type="button" className={btnPrimary} onClick={upgrade}>
            {phase.kind === 'failed' ? '重新升级' : '一键升级'}
          </button>
        )}
        {!update.mandatory && !busy && (
          <>
            <button type="button" className={btnSecondary} onClick={dismiss}>
              稍后
            </button>
            <button type="button" className={iconBtn} title="稍后提醒" aria-label="稍后提醒" onClick={dismiss}>
              <X className="h-4 w-4" />
            </button>
          </>
        )}
      </div>
    </div>
  );
}
