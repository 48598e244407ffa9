import { useState } from 'react';
import { api } from '../../api/general';
import type { NlCreatedTask, ProjectEntry } from '../../api/types';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary, field } from '../../components/ui';
import { BULK_TEMPLATES, scheduleInWords } from '../../lib/automation';
import { failureText, successText, warningText } from '../../lib/message';
import { useProjects } from '../../stores/project';

type Template = (typeof BULK_TEMPLATES)[number];

function scheduleText(cron: string): string {
  const words = scheduleInWords(cron);
  return words ? `${words}，${cron}` : cron;
}

/** A project has one task per kind, so a sentence may change the schedule of one that exists: say so, and from what. */
export function createdText(project: string, r: NlCreatedTask): string {
  const name = `「${project} · ${r.label}」`;
  const old = r.replaced;
  if (!old) return `已创建${name}任务（${scheduleText(r.cron)}）`;
  const resumed = old.enabled ? '' : '，原已暂停的任务已重新启用';
  if (old.cron === r.cron) return `${name}任务已是这个时间（${scheduleText(r.cron)}），未作改动${resumed}`;
  const when = (cron: string) => {
    const words = scheduleInWords(cron);
    return words ? `${words}（${cron}）` : cron;
  };
  return `已修改${name}任务的时间：由${when(old.cron)}改为${when(r.cron)}${resumed}`;
}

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
      const r = await api.nlCreateAutomation(target.id, sentence);
      say(successText(createdText(target.name, r)));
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
