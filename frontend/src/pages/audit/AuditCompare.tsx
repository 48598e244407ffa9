import { useEffect, useState } from 'react';
import { api } from '../../api/general';
import type { AuditComparison } from '../../api/types';
import { MessageLine } from '../../components/MessageLine';
import { Modal } from '../../components/Modal';
import { btnPrimary, btnSecondary } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { COMPARE_CLASSES, compareClass, deltaMark, rounded, type CompareClass } from '../../lib/audit';
import { failureText } from '../../lib/message';
import { previewOpenedText, previewReport } from '../../lib/reportPreview';
import { offerFile } from '../../lib/savedFiles';

/** Two audits check by check: the baseline before the fixes, the target after them. */
export function AuditCompare({ baseId, targetId, onClose }: { baseId: string; targetId: string; onClose: () => void }) {
  const [data, setData] = useState<AuditComparison | null>(null);
  const [error, setError] = useState('');
  const [filter, setFilter] = useState<CompareClass | 'all'>('all');
  const [exporting, setExporting] = useState(false);
  const [msg, setMsg] = useFlash();

  useEffect(() => {
    let live = true;
    api.compareAudits(baseId, targetId).then(
      (d) => live && setData(d),
      (e) => live && setError(failureText(e)),
    );
    return () => {
      live = false;
    };
  }, [baseId, targetId]);

  async function exportCompare() {
    setExporting(true);
    try {
      const path = await api.exportAuditCompare(baseId, targetId);
      const preview = await previewReport(path);
      await offerFile(path, false);
      setMsg(previewOpenedText('对比报告', preview));
    } catch (e) {
      setMsg(failureText(e, '导出对比报告失败：'));
    } finally {
      setExporting(false);
    }
  }

  const rows = (data?.checks ?? []).map((c) => ({ ...c, cls: compareClass(c.own?.status, c.competitor?.status) }));
  const shown = filter === 'all' ? rows : rows.filter((r) => r.cls === filter);
  const d = data ? rounded(data.competitor.score) - rounded(data.own.score) : 0;
  const targetGroups = new Map((data?.competitor.groups ?? []).map((g) => [g.key, g.score]));

  return (
    <Modal
      width={760}
      title="体检对比：基线 → 对比对象"
      onClose={onClose}
      footer={
        <>
          <button type="button" className={btnPrimary} disabled={!data || exporting} onClick={() => void exportCompare()}>
            {exporting ? '导出中…' : '导出对比报告'}
          </button>
          <button type="button" className={btnSecondary} onClick={onClose}>
            关闭
          </button>
        </>
      }
    >
      <p className="mb-3 text-xs text-muted-foreground">基线 = 整改前的记录；对比对象 = 整改后的新体检。</p>
      {error && <MessageLine msg={error} />}
      {!data && !error && <p className="text-sm text-muted-foreground">正在生成对比…</p>}
      {data && (
        <div className="space-y-3" data-testid="audit-compare">
          <div className="grid grid-cols-3 items-center gap-2 text-center">
            <div>
              <p className="text-xs text-muted-foreground">基线（整改前）</p>
              <p className="text-2xl font-semibold">{rounded(data.own.score)}</p>
            </div>
            <p className={d > 0 ? 'text-success' : d < 0 ? 'text-destructive' : 'text-muted-foreground'}>{deltaMark(d)}</p>
            <div>
              <p className="text-xs text-muted-foreground">对比对象（整改后）</p>
              <p className="text-2xl font-semibold">{rounded(data.competitor.score)}</p>
            </div>
          </div>
          <table className="w-full text-xs">
            <tbody>
              {(data.own.groups ?? []).map((g) => (
                <tr key={g.key} className="border-b border-border">
                  <td className="py-1">{g.label}</td>
                  <td className="py-1 text-right">{rounded(g.score)}</td>
                  <td className="py-1 text-center">→</td>
                  <td className="py-1">{rounded(targetGroups.get(g.key))}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <div className="flex flex-wrap gap-1">
            {[{ id: 'all' as const, label: '全部' }, ...COMPARE_CLASSES].map((f) => (
              <button
                key={f.id}
                type="button"
                className={`rounded-full border px-2.5 py-0.5 text-xs ${filter === f.id ? 'border-primary bg-primary/10 text-primary' : 'border-border'}`}
                onClick={() => setFilter(f.id)}
              >
                {f.label}
              </button>
            ))}
          </div>
          {shown.length === 0 ? (
            <p className="text-xs text-muted-foreground">该筛选下没有检查项</p>
          ) : (
            <ul className="divide-y divide-border">
              {shown.map((r) => (
                <li key={r.id} className="py-1.5 text-sm" data-testid="compare-row">
                  <p>
                    <span className="mr-2 text-xs">{COMPARE_CLASSES.find((c) => c.id === r.cls)?.label}</span>
                    {r.title}
                  </p>
                  <p className="whitespace-pre-wrap break-words text-xs text-muted-foreground">基线：{r.own?.detail ?? ''}</p>
                  <p className="whitespace-pre-wrap break-words text-xs text-muted-foreground">现状：{r.competitor?.detail ?? ''}</p>
                </li>
              ))}
            </ul>
          )}
          <MessageLine msg={msg} />
        </div>
      )}
    </Modal>
  );
}
