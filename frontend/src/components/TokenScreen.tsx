import { KeyRound } from 'lucide-react';
import { useEffect } from 'react';
import { watchPastedToken, type Access } from '../lib/bridge';

/** Shown instead of the application when this tab cannot reach the program; nothing calls the bridge then. */
export function TokenScreen({ access }: { access: Exclude<Access, 'ok'> }) {
  useEffect(() => watchPastedToken(), []);
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div role="alert" className="max-w-lg rounded-xl border border-border bg-card p-6 shadow-sm">
        <div className="mb-3 flex items-center gap-2 text-lg font-semibold">
          <KeyRound className="h-5 w-5 text-primary" />
          请从 Veltora 给出的地址打开
        </div>
        <p className="text-sm text-muted-foreground">
          {access === 'missing'
            ? '这个标签页没有访问令牌（例如地址是从别处复制来的），因此无法连接本机的 Veltora。'
            : 'Veltora 拒绝了这个标签页的访问令牌（程序可能已重新启动），因此已停止连接。'}
        </p>
        <p className="mt-3 text-sm">
          请打开 <code className="font-mono">veltora</code> 启动时在终端输出的那一行地址：
        </p>
        <pre className="mt-2 overflow-x-auto rounded bg-muted px-3 py-2 font-mono text-xs">
          Veltora UI: http://127.0.0.1:端口/#token=令牌
        </pre>
        <p className="mt-3 text-xs text-muted-foreground">该地址也记录在数据目录的 bridge.json 中；令牌只在本机有效，请勿分享。</p>
      </div>
    </div>
  );
}
