import { Plus } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/general';
import type { ProjectDetail, QuestionItem, SiteVerification } from '../../api/types';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ReadFailure } from '../../components/ReadFailure';
import { btnGhost, btnPrimary, btnSecondary, card } from '../../components/ui';
import { useRead } from '../../hooks/useRead';
import { errorText } from '../../lib/bridge';
import { formatDate } from '../../lib/format';
import { failureText, messageTone, successText, type MessageKind } from '../../lib/message';
import { useProjects } from '../../stores/project';
import { PageFrame } from '../PageFrame';
import { Knowledge } from './Knowledge';
import { useProjectMessage, say } from './pageMessage';
import { ProjectForm, type ProjectDraft } from './ProjectForm';
import { keepSameNames, keepUnchanged } from '../../lib/project';
import { QuestionPool } from './QuestionPool';

const BANNER_TONES: Record<MessageKind, string> = {
  success: 'bg-success/10 text-success',
  failure: 'bg-destructive/10 text-destructive',
  warning: 'bg-warning/15 text-warning',
  info: 'bg-muted',
};

export function ProjectPage() {
  const projectId = useProjects((s) => s.activeId);
  const projectCount = useProjects((s) => s.projects.length);
  const msg = useProjectMessage((s) => s.msg);
  const [project, setProject] = useState<ProjectDetail | null>(null);
  const [questions, setQuestions] = useState<QuestionItem[]>([]);
  const [groups, setGroups] = useState<string[]>([]);
  // A failed read keeps what the page shows and offers a retry beside the error.
  const [readError, setReadError] = useState('');
  // The competitors' sites feed the edit form, which stores them all again: an unread list must never
  // reach it as an empty one.
  const sitesRead = useRead(
    projectId ? async () => (await api.getCompetitorSites(projectId)) ?? {} : null,
    projectId,
  );
  const [verification, setVerification] = useState<SiteVerification | null>(null);
  const [form, setForm] = useState<'' | 'new' | 'edit'>('');
  // What a refused save left in the form, per form, until it is saved or typed again.
  const [drafts, setDrafts] = useState<{ new?: ProjectDraft | null; edit?: ProjectDraft | null }>({});
  const [confirmDelete, setConfirmDelete] = useState(false);

  // Counts every read started and every change the page applied itself from a command's success. A read
  // answers only when nothing came after it: a later read (maybe of another project) or the read a change
  // starts brings fresher rows, and an older answer landing last would undo them.
  const latest = useRef(0);
  const changeQuestions = useCallback((edit: (list: QuestionItem[]) => QuestionItem[]) => {
    latest.current += 1;
    setQuestions(edit);
  }, []);

  const reload = useCallback(async () => {
    if (!projectId) return;
    const mine = ++latest.current;
    const [p, qs, gs] = await Promise.allSettled([
      api.getProject(projectId),
      api.listQuestions(projectId),
      api.listQuestionGroups(projectId),
    ]);
    if (latest.current !== mine) return;
    if (p.status === 'fulfilled') setProject(p.value);
    if (qs.status === 'fulfilled') setQuestions((prev) => keepUnchanged(prev, Array.isArray(qs.value) ? qs.value : []));
    if (gs.status === 'fulfilled') setGroups((prev) => keepSameNames(prev, Array.isArray(gs.value) ? gs.value : []));
    const failed = [p, qs, gs].find((r) => r.status === 'rejected') as PromiseRejectedResult | undefined;
    setReadError(failed ? errorText(failed.reason) : '');
  }, [projectId]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const website = project?.website ?? '';
  useEffect(() => {
    setVerification(null);
    if (!website.trim()) return;
    api.getSiteVerification(website).then(setVerification, () => setVerification(null));
  }, [website]);

  async function openEdit() {
    if (sitesRead.data === null) {
      try {
        sitesRead.setData((await api.getCompetitorSites(projectId)) ?? {});
      } catch (e) {
        say(failureText(e, '竞品官网读取失败，暂不能编辑（以免清空已存的竞品官网）：'));
        return;
      }
    }
    setForm('edit');
  }

  async function removeProject() {
    try {
      await api.deleteProject(projectId);
      await useProjects.getState().load();
      say(successText('项目已删除'));
    } catch (e) {
      say(failureText(e));
    }
  }

  return (
    <PageFrame
      page="project"
      title="监测项目"
      subtitle="一个项目 = 一个品牌/产品线，各自独立的问题池、探测数据与报告。"
      actions={
        <button type="button" className={btnPrimary} onClick={() => setForm('new')}>
          <Plus className="h-4 w-4" />
          新建项目
        </button>
      }
    >
      {msg && (
        <p
          role="status"
          className={`mb-4 break-words rounded-lg px-3 py-2 text-sm ${BANNER_TONES[messageTone(msg)]}`}
        >
          {msg}
        </p>
      )}
      {readError && (
        <ReadFailure className="mb-4 text-sm" lead="项目数据读取失败：" error={readError} onRetry={() => void reload()} />
      )}
      {project && (
        <div className="space-y-4">
          <section className={`${card} p-5 text-sm`} aria-label="品牌配置">
            <div className="flex flex-wrap items-start justify-between gap-3">
              <div className="min-w-0">
                <p className="text-lg font-semibold">{project.brandName || '未设置品牌名'}</p>
                {project.aliases.length > 0 && <p className="text-xs text-muted-foreground">别名：{project.aliases.join('、')}</p>}
              </div>
              <div className="flex gap-2">
                <button type="button" className={btnSecondary} onClick={() => void openEdit()}>
                  编辑
                </button>
                {projectCount > 1 && (
                  <button type="button" className={btnGhost} onClick={() => setConfirmDelete(true)}>
                    删除
                  </button>
                )}
              </div>
            </div>
            <dl className="mt-3 space-y-1">
              <div className="flex gap-2">
                <dt className="shrink-0 text-muted-foreground">竞品：</dt>
                <dd>{project.competitors.length > 0 ? project.competitors.join('、') : '未设置'}</dd>
              </div>
              {sitesRead.error && (
                <ReadFailure className="text-xs" lead="竞品官网读取失败：" error={sitesRead.error} onRetry={() => void sitesRead.reload()} />
              )}
              <div className="flex flex-wrap items-center gap-2">
                <dt className="shrink-0 text-muted-foreground">官网：</dt>
                <dd className="break-all">{project.website || '未设置'}</dd>
                {project.website && verification && (
                  <button
                    type="button"
                    onClick={() => void openEdit()}
                    title={
                      verification.verified
                        ? undefined
                        : '官网所有权未验证——官网体检等需要所有权确认的功能不可用；可在「编辑项目」里完成文件验证'
                    }
                    className={`rounded-full px-2 py-0.5 text-xs ${
                      verification.verified ? 'bg-success/10 text-success' : 'bg-warning/15 text-warning'
                    }`}
                  >
                    {verification.verified
                      ? `已验证${verification.verifiedAt ? ` · ${formatDate(verification.verifiedAt)}` : ''}`
                      : '未验证'}
                  </button>
                )}
              </div>
              <div className="flex gap-2">
                <dt className="shrink-0 text-muted-foreground">业务描述：</dt>
                <dd className="whitespace-pre-wrap break-words">{project.description || '未设置（填写后可让 AI 生成更精准的问题）'}</dd>
              </div>
            </dl>
          </section>
          <QuestionPool
            projectId={projectId}
            brandName={project.brandName}
            hasCompetitors={project.competitors.length > 0}
            questions={questions}
            groups={groups}
            reload={reload}
            changeQuestions={changeQuestions}
          />
          <Knowledge projectId={projectId} />
        </div>
      )}
      {form && (
        <ProjectForm
          project={form === 'edit' ? project : null}
          competitorSites={form === 'edit' ? (sitesRead.data ?? {}) : {}}
          draft={drafts[form]}
          onClose={(kept) => {
            setDrafts((d) => ({ ...d, [form]: kept }));
            setForm('');
          }}
          onSaved={() => {
            setDrafts((d) => ({ ...d, [form]: null }));
            setForm('');
            void reload();
            void sitesRead.reload();
          }}
        />
      )}
      {confirmDelete && project && (
        <ConfirmDialog
          danger
          title="⚠ 删除项目"
          message={`确定删除项目「${project.name}」？其问题池与全部探测数据将一并删除，此操作不可恢复。`}
          confirmLabel="确认删除"
          onClose={() => setConfirmDelete(false)}
          onConfirm={() => void removeProject()}
        />
      )}
    </PageFrame>
  );
}
