import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/general';
import type { QuestionItem } from '../../api/types';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { SectionCard } from '../../components/SectionCard';
import { VirtualList } from '../../components/VirtualList';
import { btnGhost, btnPrimary, btnSecondary } from '../../components/ui';
import { failureText, successText } from '../../lib/message';
import { afterQuiet, coalesce, isPendingQuestion, pendingQuestion, QUESTION_TYPES, withQuestion } from '../../lib/project';
import { questionTypeLabel } from '../../lib/platforms';
import { ExcelImport } from './ExcelImport';
import { say, succeeded } from './pageMessage';
import { QuestionGen } from './QuestionGen';

const ALL = '__all__';
const UNGROUPED = '__ungrouped__';
const select = 'rounded-md border border-input bg-background px-2 py-1 text-sm';

const isUngrouped = (g: string) => !g || g === 'general';
// One line per question, so the list can render only the rows on screen.
const ROW_HEIGHT = 45;
const LIST_HEIGHT = 540;
// The pool is read back once changes pause for this long, not after each one.
const READ_BACK_AFTER_MS = 250;

type Edit = (list: QuestionItem[]) => QuestionItem[];
/** Runs a command; on success applies `edit` to the shown list at once, then reads the list back. */
type Run = (fn: () => Promise<unknown>, edit?: Edit, success?: string) => Promise<boolean>;

interface QuestionPoolProps {
  projectId: string;
  brandName: string;
  hasCompetitors: boolean;
  questions: QuestionItem[];
  groups: string[];
  reload: () => Promise<void>;
  /** Applies a change the program confirmed to the page's list, ahead of the next read. */
  changeQuestions: (edit: Edit) => void;
}

export function QuestionPool({ projectId, brandName, hasCompetitors, questions, groups, reload, changeQuestions }: QuestionPoolProps) {
  const [type, setType] = useState('category');
  const [group, setGroup] = useState('');
  const [text, setText] = useState('');
  const [typeFilter, setTypeFilter] = useState(ALL);
  const [groupFilter, setGroupFilter] = useState(ALL);
  const [pausedOnly, setPausedOnly] = useState(false);
  const [newGroup, setNewGroup] = useState<string | null>(null);
  const [dialog, setDialog] = useState<'' | 'gen' | 'excel' | 'clear'>('');

  // Run a command; failures go to the message line. Returns whether it worked. Stable across renders, so
  // a change re-renders only the row whose question changed. The list shows the change as soon as the
  // command succeeds; reading the whole pool back (megabytes for thousands of questions) waits until the
  // changes pause, so quick edits in a row neither wait for it nor compete with it, and share one read.
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  const changeRef = useRef(changeQuestions);
  changeRef.current = changeQuestions;
  const projectRef = useRef(projectId);
  projectRef.current = projectId;
  // Once the pool has left the page, neither a waiting read-back nor one queued behind a running read runs.
  const onPage = useRef(true);
  const readBack = useMemo(() => {
    const read = coalesce(() => (onPage.current ? reloadRef.current() : Promise.resolve()));
    return afterQuiet(() => void read(), READ_BACK_AFTER_MS);
  }, []);
  useEffect(() => {
    onPage.current = true;
    return () => {
      onPage.current = false;
      readBack.cancel();
    };
  }, [readBack]);
  const run = useCallback<Run>(
    async (fn, edit, success) => {
      let ok = false;
      const shownProject = projectRef.current;
      try {
        await fn();
        // Confirmed after a switch to another project: that project's list must not take the change.
        if (edit && projectRef.current === shownProject) changeRef.current(edit);
        succeeded(success);
        ok = true;
      } catch (e) {
        say(failureText(e));
      }
      readBack.call();
      return ok;
    },
    [readBack],
  );

  // One request per submit until it answers: a second click or Enter meanwhile would send the same
  // question again, to be refused as a copy of the one the first request is adding.
  const adding = useRef(false);
  const [addBusy, setAddBusy] = useState(false);
  async function add() {
    const q = text.trim();
    if (!q || adding.current) return;
    adding.current = true;
    setAddBusy(true);
    try {
      const g = group.trim() || null;
      const ok = await run(
        () => api.addQuestion(projectId, q, type, g),
        (list) => [...list, pendingQuestion(q, type, g)],
      );
      if (ok) setText('');
    } finally {
      adding.current = false;
      setAddBusy(false);
    }
  }

  async function createGroup() {
    const name = (newGroup ?? '').trim();
    if (!name) return;
    try {
      const created = await api.addQuestionGroup(projectId, name);
      if (created) {
        say(successText(`分组「${name}」已创建，可往里添加或暂停问题`));
        setGroupFilter(name);
        setNewGroup(null);
      } else {
        say(`分组「${name}」已存在`);
      }
    } catch (e) {
      say(failureText(e));
    }
    await reload();
  }

  const shown = useMemo(
    () =>
      questions.filter(
        (q) =>
          (typeFilter === ALL || q.questionType === typeFilter) &&
          (groupFilter === ALL || (groupFilter === UNGROUPED ? isUngrouped(q.group) : q.group === groupFilter)) &&
          (!pausedOnly || !q.enabled),
      ),
    [questions, typeFilter, groupFilter, pausedOnly],
  );
  const groupSelected = groupFilter !== ALL;
  const groupName = groupFilter === UNGROUPED ? '未分组' : groupFilter;
  const groupHasEnabled = useMemo(
    () =>
      groupFilter !== ALL &&
      questions.some((q) => q.enabled && (groupFilter === UNGROUPED ? isUngrouped(q.group) : q.group === groupFilter)),
    [questions, groupFilter],
  );
  const realGroup = groupFilter !== ALL && groupFilter !== UNGROUPED ? groupFilter : null;

  async function setGroupEnabled(enabled: boolean) {
    try {
      const n = await api.setQuestionGroupEnabled(projectId, groupFilter === UNGROUPED ? null : groupFilter, enabled);
      say(successText(`已${enabled ? '恢复' : '暂停'}「${groupName}」${n} 个问题`));
    } catch (e) {
      say(failureText(e));
    }
    await reload();
  }

  return (
    <SectionCard
      title={`问题池（${questions.length}）`}
      actions={
        <>
          <button type="button" className={btnPrimary} onClick={() => setDialog('gen')}>
            {questions.length > 0 ? 'AI 添加问题' : 'AI 生成问题'}
          </button>
          <button type="button" className={btnSecondary} onClick={() => setDialog('excel')}>
            Excel 导入
          </button>
          {questions.length > 0 && (
            <button type="button" className={btnGhost} onClick={() => setDialog('clear')}>
              清空
            </button>
          )}
        </>
      }
    >
      <div className="flex flex-wrap items-center gap-2">
        <select className={select} title="问题类型（品牌出现方式）" aria-label="新问题类型" value={type} onChange={(e) => setType(e.target.value)}>
          {QUESTION_TYPES.map((t) => (
            <option key={t.type} value={t.type}>
              {t.label}
            </option>
          ))}
        </select>
        <input
          className={`${select} w-32`}
          list="question-groups"
          placeholder="分组（可选）"
          title="可选：输入分组名把问题归组；同名自动归为一组"
          value={group}
          onChange={(e) => setGroup(e.target.value)}
        />
        <datalist id="question-groups">
          {groups.map((g) => (
            <option key={g} value={g} />
          ))}
        </datalist>
        <input
          className={`${select} min-w-[14rem] flex-1`}
          placeholder="手动添加问题，回车确认"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && void add()}
        />
        <button type="button" className={btnSecondary} disabled={addBusy} onClick={() => void add()}>
          添加
        </button>
      </div>

      <div className="mt-3 flex flex-wrap items-center gap-2 text-sm">
        <select className={select} aria-label="按类型筛选" value={typeFilter} onChange={(e) => setTypeFilter(e.target.value)}>
          <option value={ALL}>全部</option>
          {QUESTION_TYPES.map((t) => (
            <option key={t.type} value={t.type}>
              {t.label}
            </option>
          ))}
        </select>
        <select className={select} aria-label="按分组筛选" value={groupFilter} onChange={(e) => setGroupFilter(e.target.value)}>
          <option value={ALL}>全部</option>
          <option value={UNGROUPED}>未分组</option>
          {groups.map((g) => (
            <option key={g} value={g}>
              {g}
            </option>
          ))}
        </select>
        {newGroup === null ? (
          <button type="button" className={btnGhost} onClick={() => setNewGroup('')}>
            + 新建分组
          </button>
        ) : (
          <span className="flex items-center gap-1">
            <input
              className={`${select} w-36`}
              autoFocus
              placeholder="输入分组名，回车创建"
              value={newGroup}
              onChange={(e) => setNewGroup(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && void createGroup()}
            />
            <button type="button" className={btnSecondary} onClick={() => void createGroup()}>
              创建
            </button>
            <button type="button" className={btnGhost} onClick={() => setNewGroup(null)}>
              取消
            </button>
          </span>
        )}
        <label className="flex items-center gap-1.5">
          <input type="checkbox" className="h-4 w-4 accent-primary" checked={pausedOnly} onChange={(e) => setPausedOnly(e.target.checked)} />
          只看已暂停
        </label>
        {groupSelected &&
          (groupHasEnabled ? (
            <button type="button" className={btnSecondary} onClick={() => void setGroupEnabled(false)}>
              暂停本组
            </button>
          ) : (
            <button type="button" className={btnSecondary} onClick={() => void setGroupEnabled(true)}>
              恢复本组
            </button>
          ))}
      </div>

      <div className="mt-3">
        <VirtualList
          label="问题列表"
          items={shown}
          rowHeight={ROW_HEIGHT}
          maxHeight={LIST_HEIGHT}
          rowKey={(q) => q.id}
          renderRow={(q) => <QuestionRow q={q} groups={groups} run={run} />}
        />
      </div>
      {shown.length === 0 && (
        <p className="py-6 text-center text-sm text-muted-foreground">
          {questions.length === 0 ? '问题池为空——点上方「AI 生成问题」快速填充' : '当前筛选条件下暂无问题'}
        </p>
      )}

      {dialog === 'gen' && (
        <QuestionGen
          projectId={projectId}
          brandName={brandName}
          hasCompetitors={hasCompetitors}
          existing={questions.map((q) => q.question)}
          group={realGroup}
          onClose={() => {
            setDialog('');
            void reload();
          }}
        />
      )}
      {dialog === 'excel' && (
        <ExcelImport projectId={projectId} onClose={() => setDialog('')} onImported={() => void reload()} />
      )}
      {dialog === 'clear' && (
        <ConfirmDialog
          danger
          title="⚠ 清空问题池"
          message={`将删除当前项目的全部 ${questions.length} 个问题，此操作不可恢复。确定继续吗？`}
          confirmLabel="确认清空"
          onClose={() => setDialog('')}
          onConfirm={async () => {
            try {
              const n = await api.clearQuestions(projectId);
              say(successText(`已清空 ${n} 个问题`));
            } catch (e) {
              say(failureText(e));
            }
            await reload();
          }}
        />
      )}
    </SectionCard>
  );
}

const QuestionRow = memo(function QuestionRow({ q, groups, run }: { q: QuestionItem; groups: string[]; run: Run }) {
  const [editing, setEditing] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  // Stored, but its id arrives with the next read: nothing to change on it until then.
  const pending = isPendingQuestion(q);
  const change = (fn: () => Promise<unknown>, edit: Partial<Omit<QuestionItem, 'id'>>) =>
    run(fn, (list) => withQuestion(list, q.id, edit));
  const groupValue = isUngrouped(q.group) ? 'general' : q.group;
  const groupOptions = groups.includes(groupValue) || groupValue === 'general' ? groups : [...groups, groupValue];
  return (
    <li
      className={`flex items-center gap-2 overflow-hidden text-sm ${q.enabled ? '' : 'opacity-60'}`}
      style={{ height: ROW_HEIGHT }}
      data-question={q.question}
    >
      <select
        className={select}
        title="点击改标：品牌词/品类词/竞品语境"
        aria-label="问题类型"
        value={q.questionType}
        disabled={pending}
        onChange={(e) => {
          const questionType = e.target.value;
          void change(() => api.setQuestionType(q.id, questionType), { questionType });
        }}
      >
        {QUESTION_TYPES.map((t) => (
          <option key={t.type} value={t.type}>
            {t.label}
          </option>
        ))}
        {!QUESTION_TYPES.some((t) => t.type === q.questionType) && <option value={q.questionType}>{questionTypeLabel(q.questionType)}</option>}
      </select>
      <select
        className={select}
        aria-label="问题分组"
        value={groupValue}
        disabled={pending}
        onChange={(e) => {
          const group = e.target.value;
          void change(() => api.setQuestionGroup(q.id, group), { group });
        }}
      >
        <option value="general">未分组</option>
        {groupOptions.map((g) => (
          <option key={g} value={g}>
            {g}
          </option>
        ))}
      </select>
      {editing !== null ? (
        <input
          className={`${select} min-w-0 flex-1`}
          aria-label="编辑问题"
          autoFocus
          value={editing}
          onChange={(e) => setEditing(e.target.value)}
          onKeyDown={async (e) => {
            if (e.key === 'Escape') setEditing(null);
            const question = editing.trim();
            if (e.key === 'Enter' && question) {
              if (await change(() => api.renameQuestion(q.id, question), { question })) setEditing(null);
            }
          }}
        />
      ) : (
        <span className="min-w-0 flex-1 truncate" title={q.question}>
          {q.question}
        </span>
      )}
      <span className="flex shrink-0 items-center gap-1">
        {editing === null && (
          <button type="button" className={btnGhost} title="编辑问题措辞（历史数据不受影响）" disabled={pending} onClick={() => setEditing(q.question)}>
            编辑
          </button>
        )}
        <button
          type="button"
          className={btnGhost}
          title="暂停后不再参与探测（手动与自动化均跳过），历史数据保留"
          disabled={pending}
          onClick={() => void change(() => api.setQuestionEnabled(q.id, !q.enabled), { enabled: !q.enabled })}
        >
          {q.enabled ? '暂停' : '恢复'}
        </button>
        {confirmDelete ? (
          <>
            <button
              type="button"
              className={`${btnGhost} text-destructive`}
              onClick={() =>
                void run(
                  () => api.deleteQuestion(q.id),
                  (list) => list.filter((x) => x.id !== q.id),
                  successText('已删除该问题'),
                )
              }
            >
              确认删除
            </button>
            <button type="button" className={btnGhost} onClick={() => setConfirmDelete(false)}>
              取消
            </button>
          </>
        ) : (
          <button type="button" className={btnGhost} title="删除前会再确认一次" disabled={pending} onClick={() => setConfirmDelete(true)}>
            删除
          </button>
        )}
      </span>
    </li>
  );
});
