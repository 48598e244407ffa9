import { useState } from 'react';
import { api } from '../../api/general';
import type { ProjectEntry } from '../../api/types';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary, field } from '../../components/ui';
import { BULK_TEMPLATES, scheduleInWords } from '../../lib/automation';
import { failureText, successText, warningText } from '../../lib/message';
import { useProjects } from '../../stores/project';

type Template = (typeof BULK_TEMPLATES)[number];

/** The one-sentence creation (on the selected project) and the bulk templates (on every project). */
export function QuickCreate({ projects, say, onCreated }: { projects: ProjectEntry[]; say: (m: string) => void; onCreated: () => void }) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [template, setTemplate] = useState<Template | null>(null);
  const activeId = useProjects((s) => s.activeId);
  const target = projects.find((p) => p.id === activeId);

  async function create() {
    const sentence = text.trim();
    if (!target || !sentence || busy) return;
    setBusy(true);
    try {
      const r = (await api.nlCreateAutomation(target.id, sentence)) as { label: string; cron: string };
      const words = scheduleInWords(r.cron);
      say(successText(`已创建「${target.name} · ${r.label}」任务（${words ? `${words}，${r.cron}` : r.cron}）`));
      setText('');
      onCreated();
    } catch (e) {
      say(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  async function bulk(t: Template) {
    let warning = '';
    try {
      for (const p of projects) {
        const r = (await api.setAutomationTask(p.id, t.kind, t.cron, true, null)) as { overlapWarning?: string | null };
        if (!warning && r?.overlapWarning) warning = r.overlapWarning;
      }
      say(warning ? warningText(warning) : successText(`已为 ${projects.length} 个项目创建「${t.label}」`));
    } catch (e) {
      say(failureText(e));
    }
    onCreated();
  }

  return (
    <SectionCard title="一句话建任务" subtitle="用自然语言描述（如「每周一体检官网」「每天探测并诊断」），自动识别任务类型与时间。作用于当前选中的项目。">
      <div className="flex gap-2">
        <input
          className={`min-w-0 flex-1 ${field} px-3 py-1.5 text-sm`}
          aria-label="一句话建任务"
          placeholder="如：每周一体检官网 / 每天早上9点探测并诊断 / 每月1号导出报告"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void create();
          }}
        />
        <button type="button" className={btnPrimary} disabled={busy || !target} onClick={() => void create()}>
          创建
        </button>
      </div>
      <div className="mt-3 flex flex-wrap gap-2">
        {BULK_TEMPLATES.map((t) => (
          <button key={t.label} type="button" className={btnSecondary} disabled={projects.length === 0} onClick={() => setTemplate(t)}>
            {t.label}
          </button>
        ))}
      </div>
      {template && (
        <ConfirmDialog
          title="批量创建任务"
          message={`为全部 ${projects.length} 个项目创建「${template.label}」任务？`}
          confirmLabel="创建"
          onConfirm={() => void bulk(template)}
          onClose={() => setTemplate(null)}
        />
      )}
    </SectionCard>
  );
}
