import { Loader2 } from 'lucide-react';
import { api } from '../../../api/general';
import type { ProviderConfig } from '../../../api/types';
import { MessageLine } from '../../../components/MessageLine';
import { SectionCard } from '../../../components/SectionCard';
import { btnSecondary } from '../../../components/ui';
import { useBusyTask } from '../../../hooks/useBusyTask';
import { useFlash } from '../../../hooks/useFlash';
import { isBrowserTab } from '../../../lib/bridge';
import { copyText } from '../../../lib/clipboard';
import { failureText, successText } from '../../../lib/message';
import { platformName } from '../../../lib/platforms';
import { diagnosticsText } from '../../../lib/settings';

/** A connection test that failed, as the diagnostics list it. */
export interface FailedTest {
  provider: string;
  message: string;
}

/** What a support request needs: the diagnostics on the clipboard and the log file's folder. */
export function SupportSection({ configs, failedTests }: { configs: ProviderConfig[]; failedTests: FailedTest[] }) {
  const [msg, setMsg, succeeded] = useFlash();
  const { busy, run } = useBusyTask<'copy'>(setMsg);
  const copying = busy === 'copy';
  return (
    <SectionCard title="技术支持">
      <p className="text-xs text-muted-foreground">
        遇到问题联系支持：点「复制诊断信息」粘贴给我们，再点「打开日志位置」把 app.log 一并发送。
      </p>
      <div className="mt-3 flex flex-wrap items-center gap-2">
        <button
          type="button"
          className={btnSecondary}
          disabled={copying}
          onClick={() =>
            void run(
              'copy',
              async () => {
                const info = await api.getDiagInfo();
                await copyText(diagnosticsText(info, configs, platformName, failedTests));
                return successText('诊断信息已复制——把「打开日志位置」里的 app.log 一起发给支持即可');
              },
              '复制失败：',
            )
          }
        >
          {copying ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
          {copying ? '复制中…' : '复制诊断信息'}
        </button>
        {!isBrowserTab() && (
          <button
            type="button"
            className={btnSecondary}
            onClick={async () => {
              try {
                const info = await api.getDiagInfo();
                try {
                  await api.revealItemInDir(info.logPath);
                } catch {
                  await api.revealItemInDir(info.dataDir);
                }
                succeeded();
              } catch (e) {
                setMsg(failureText(e, '打开失败：'));
              }
            }}
          >
            打开日志位置
          </button>
        )}
      </div>
      <MessageLine msg={msg} />
    </SectionCard>
  );
}
