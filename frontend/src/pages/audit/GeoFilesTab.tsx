import { useState } from 'react';
import { api } from '../../api/general';
import { CopyButton } from '../../components/CopyButton';
import { MessageLine } from '../../components/MessageLine';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { failureText, successText } from '../../lib/message';
import { offerFile } from '../../lib/savedFiles';

interface GeoAssets {
  llmsTxt: string;
  faqJsonld: string;
}

const pre = 'max-h-80 overflow-auto whitespace-pre-wrap break-words rounded-md bg-muted p-3 font-mono text-xs';

/** Model-written llms.txt and FAQPage JSON-LD drafts; shown as text, never run or rendered. */
export function GeoFilesTab({ projectId }: { projectId: string }) {
  const [assets, setAssets] = useState<GeoAssets | null>(null);
  const [busy, setBusy] = useState<'' | 'gen' | 'save'>('');
  const [msg, setMsg] = useFlash();

  async function generate() {
    setBusy('gen');
    setMsg('');
    try {
      const a = (await api.generateGeoAssets(projectId)) as Partial<GeoAssets>;
      setAssets({ llmsTxt: String(a?.llmsTxt ?? ''), faqJsonld: String(a?.faqJsonld ?? '') });
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setBusy('');
    }
  }

  async function save() {
    if (!assets) return;
    setBusy('save');
    try {
      const r = (await api.saveGeoAssets(projectId, assets.llmsTxt, assets.faqJsonld)) as { llmsPath: string; faqPath: string };
      await offerFile(r.llmsPath, false);
      await offerFile(r.faqPath, false);
      setMsg(successText(`已保存：${r.llmsPath} / ${r.faqPath}`));
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setBusy('');
    }
  }

  return (
    <SectionCard
      title="GEO 物料生成"
      tip="根据项目资料与问题池，起草 llms.txt（给 AI 读的站点说明）与 FAQPage 结构化数据。两份都是草稿——链接路径与答案请按实际情况核对修改后再部署。"
    >
      <div className="flex flex-wrap items-center gap-3">
        <button type="button" className={btnPrimary} disabled={!!busy} onClick={() => void generate()}>
          {busy === 'gen' ? '生成中…' : assets ? '重新生成' : '生成物料草稿'}
        </button>
        <span className="text-xs text-muted-foreground">一次解析调用（厘级费用）；资料越全（业务描述/问题池），草稿越准</span>
      </div>
      <MessageLine msg={msg} />
      {assets && (
        <div className="mt-4 space-y-4" data-testid="geo-assets">
          <div>
            <p className="mb-1 flex items-center gap-2 text-sm font-medium">
              llms.txt（部署到站点根目录）
              <CopyButton text={assets.llmsTxt} />
            </p>
            <pre className={pre}>{assets.llmsTxt}</pre>
          </div>
          <div>
            <p className="mb-1 flex items-center gap-2 text-sm font-medium">
              FAQPage JSON-LD（嵌入 FAQ 页）
              <CopyButton text={assets.faqJsonld} />
            </p>
            <pre className={pre}>{assets.faqJsonld}</pre>
          </div>
          <button type="button" className={btnSecondary} disabled={!!busy} onClick={() => void save()}>
            保存到文件
          </button>
        </div>
      )}
    </SectionCard>
  );
}
