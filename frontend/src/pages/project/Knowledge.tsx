import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../api/general';
import type { KnowledgeEntry, KnowledgeGenResult } from '../../api/types';
import { Modal } from '../../components/Modal';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnGhost, btnPrimary, btnSecondary } from '../../components/ui';
import { useFlash } from '../../hooks/useFlash';
import { errorText, isCancelled } from '../../lib/bridge';
import { failureText, successText } from '../../lib/message';
import { KNOWLEDGE_CATEGORIES, parseKnowledgeBatch } from '../../lib/project';
import { newTaskId } from '../../lib/taskId';
import { say, succeeded as pageSucceeded } from './pageMessage';

const TIP =
  '按分类管理品牌的结构化信息（成立时间、产品参数、资质、FAQ 等）。这些条目会自动注入 AI 提示词——AI 生成问题、内容优化、事实核查都会引用，填得越全结果越精准。';
const field = 'w-full rounded-md border border-input bg-background px-2.5 py-1.5 text-sm';

export function Knowledge({ projectId }: { projectId: string }) {
  const [entries, setEntries] = useState<KnowledgeEntry[]>([]);
  const [loadError, setLoadError] = useState('');
  const [category, setCategory] = useState(KNOWLEDGE_CATEGORIES[0].name);
  const [editing, setEditing] = useState<{ id: string; title: string; content: string } | null>(null);
  const [dialog, setDialog] = useState<'' | 'batch' | 'ai'>('');

  const load = useCallback(async () => {
    try {
      const list = await api.listKnowledge(projectId);
      setEntries(Array.isArray(list) ? list : []);
      setLoadError('');
    } catch (e) {
      setLoadError(errorText(e));
    }
  }, [projectId]);

  useEffect(() => {
    void load();
  }, [load]);

  async function addEntry() {
    try {
      const entry = await api.addKnowledge(projectId, category, '', '');
      pageSucceeded();
      await load();
      setEditing({ id: entry.id, title: '', content: '' });
    } catch (e) {
      say(failureText(e));
    }
  }

  async function saveEntry() {
    if (!editing) return;
    try {
      await api.updateKnowledge(editing.id, category, editing.title, editing.content);
      pageSucceeded();
      setEditing(null);
      await load();
    } catch (e) {
      say(failureText(e));
    }
  }

  async function remove(id: string) {
    try {
      await api.deleteKnowledge(id);
      pageSucceeded();
      await load();
    } catch (e) {
      say(failureText(e));
    }
  }

  const inCategory = entries.filter((e) => e.category === category);

  return (
    <SectionCard
      title="品牌知识库"
      tip={TIP}
      actions={
        <>
          <button type="button" className={btnSecondary} onClick={() => setDialog('batch')}>
            批量导入
          </button>
          <button type="button" className={btnPrimary} onClick={() => setDialog('ai')}>
            AI 自动生成
          </button>
        </>
      }
    >
      {loadError ? (
        <ReadFailure error={loadError} onRetry={() => void load()} />
      ) : (
        <>
          <div className="flex flex-wrap gap-1 border-b border-border" role="tablist">
            {KNOWLEDGE_CATEGORIES.map((c) => (
              <button
                key={c.name}
                type="button"
                role="tab"
                aria-selected={category === c.name}
                title={c.hint}
                onClick={() => {
                  setCategory(c.name);
                  setEditing(null);
                }}
                className={`-mb-px border-b-2 px-2.5 py-1.5 text-sm ${
                  category === c.name ? 'border-primary text-primary' : 'border-transparent text-muted-foreground hover:text-foreground'
                }`}
              >
                {c.name} <span className="text-xs text-faint">{entries.filter((e) => e.category === c.name).length} 条</span>
              </button>
            ))}
          </div>
          <div className="mt-3 flex items-center justify-between gap-2">
            <p className="text-xs text-muted-foreground">{KNOWLEDGE_CATEGORIES.find((c) => c.name === category)?.hint}</p>
            <button type="button" className={btnSecondary} onClick={() => void addEntry()}>
              添加
            </button>
          </div>
          {inCategory.length === 0 ? (
            <p className="py-6 text-center text-sm text-muted-foreground">还没有条目——点上方「添加」新建</p>
          ) : (
            <ul className="mt-2 space-y-2">
              {inCategory.map((e) =>
                editing?.id === e.id ? (
                  <li key={e.id} className="space-y-2 rounded-lg border border-primary/40 p-3">
                    <input
                      className={field}
                      placeholder="标题（如：产品核心参数）"
                      value={editing.title}
                      onChange={(ev) => setEditing({ ...editing, title: ev.target.value })}
                    />
                    <textarea
                      className={`${field} min-h-[5rem]`}
                      placeholder="内容（AI 会引用这里的信息）"
                      value={editing.content}
                      onChange={(ev) => setEditing({ ...editing, content: ev.target.value })}
                    />
                    <div className="flex gap-2">
                      <button type="button" className={btnPrimary} onClick={() => void saveEntry()}>
                        保存
                      </button>
                      <button type="button" className={btnGhost} onClick={() => setEditing(null)}>
                        取消
                      </button>
                    </div>
                  </li>
                ) : (
                  <li key={e.id} className="rounded-lg border border-border p-3 text-sm">
                    <div className="flex items-start justify-between gap-2">
                      <p className="font-medium">{e.title || '（无标题）'}</p>
                      <span className="flex shrink-0 gap-1">
                        <button type="button" className={btnGhost} onClick={() => setEditing({ id: e.id, title: e.title, content: e.content })}>
                          编辑
                        </button>
                        <button type="button" className={btnGhost} onClick={() => void remove(e.id)}>
                          删除
                        </button>
                      </span>
                    </div>
                    <p className="mt-1 whitespace-pre-wrap break-words text-muted-foreground">{e.content}</p>
                  </li>
                ),
              )}
            </ul>
          )}
        </>
      )}
      {dialog === 'batch' && <BatchImport projectId={projectId} onClose={() => setDialog('')} onDone={load} />}
      {dialog === 'ai' && <KnowledgeGen projectId={projectId} onClose={() => setDialog('')} onDone={load} />}
    </SectionCard>
  );
}

function BatchImport({ projectId, onClose, onDone }: { projectId: string; onClose: () => void; onDone: () => Promise<void> }) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  async function run() {
    setBusy(true);
    let added = 0;
    try {
      for (const e of parseKnowledgeBatch(text)) {
        await api.addKnowledge(projectId, e.category, e.title, e.content);
        added++;
      }
      say(successText(`导入 ${added} 条`));
      onClose();
    } catch (e) {
      say(failureText(e));
    } finally {
      setBusy(false);
      await onDone();
    }
  }
  return (
    <Modal
      title="批量导入"
      onClose={onClose}
      footer={
        <>
          <button type="button" className={btnSecondary} onClick={onClose}>
            取消
          </button>
          <button type="button" className={btnPrimary} disabled={busy || !text.trim()} onClick={() => void run()}>
            导入
          </button>
        </>
      }
    >
      <p className="text-xs text-muted-foreground">每行一条，格式：分类|标题|内容</p>
      <p className="mt-1 text-xs text-faint">例：产品参数|核心指标|续航 12 小时，重量 249g</p>
      <p className="text-xs text-faint">例：品牌成立于 2015 年</p>
      <textarea className={`${field} mt-2 min-h-[10rem] font-mono`} value={text} onChange={(e) => setText(e.target.value)} />
    </Modal>
  );
}

type Draft = { category: string; title: string; content: string; ticked: boolean };

function KnowledgeGen({ projectId, onClose, onDone }: { projectId: string; onClose: () => void; onDone: () => Promise<void> }) {
  const [categories, setCategories] = useState<Set<string>>(() => new Set(KNOWLEDGE_CATEGORIES.map((c) => c.name)));
  const [docPath, setDocPath] = useState('');
  const [taskId, setTaskId] = useState('');
  const [result, setResult] = useState<KnowledgeGenResult | null>(null);
  const [drafts, setDrafts] = useState<Draft[]>([]);
  const [msg, setMsg, succeeded] = useFlash();
  const [saving, setSaving] = useState(false);

  async function pickDoc() {
    try {
      const picked = await api.openFileDialog({ filters: [{ name: '文档', extensions: ['txt', 'md', 'docx'] }] });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) setDocPath(path);
      succeeded();
    } catch (e) {
      setMsg(failureText(e));
    }
  }

  async function generate() {
    if (categories.size === 0) {
      setMsg('请至少勾选一个分类');
      return;
    }
    setMsg('');
    const id = newTaskId();
    setTaskId(id);
    try {
      const r = await api.aiGenerateKnowledge(
        projectId,
        KNOWLEDGE_CATEGORIES.map((c) => c.name).filter((c) => categories.has(c)),
        docPath || null,
        id,
      );
      setResult(r);
      setDrafts((r.entries ?? []).map((e) => ({ ...e, ticked: true })));
    } catch (e) {
      if (isCancelled(e)) {
        onClose();
        say(successText('已取消 AI 生成'));
      } else setMsg(failureText(e));
    } finally {
      setTaskId('');
    }
  }

  async function saveTicked() {
    const chosen = drafts.filter((d) => d.ticked);
    if (chosen.length === 0) {
      setMsg('请至少勾选一条');
      return;
    }
    setSaving(true);
    let n = 0;
    try {
      for (const d of chosen) {
        await api.addKnowledge(projectId, d.category, d.title, d.content);
        n++;
      }
      onClose();
      say(successText(`AI 生成并保存了 ${n} 条知识条目`), 5000);
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setSaving(false);
      await onDone();
    }
  }

  if (result) {
    const ticked = drafts.filter((d) => d.ticked).length;
    return (
      <Modal
        title="AI 自动生成"
        width={720}
        onClose={onClose}
        footer={
          <>
            <button type="button" className={btnGhost} onClick={() => setDrafts((ds) => ds.map((d) => ({ ...d, ticked: true })))}>
              全选
            </button>
            <button type="button" className={btnGhost} onClick={() => setDrafts((ds) => ds.map((d) => ({ ...d, ticked: false })))}>
              全不选
            </button>
            <button type="button" className={btnSecondary} onClick={onClose}>
              放弃
            </button>
            <button type="button" className={btnPrimary} disabled={saving} onClick={() => void saveTicked()}>
              保存所选（{ticked} 条）
            </button>
          </>
        }
      >
        <p className="text-xs text-muted-foreground">
          由 {result.providerName} {result.model} 生成{result.siteReachable ? '（已读取官网）' : ''}
          {(result.warnings ?? []).length > 0 ? `；${result.warnings.join('；')}` : ''}
        </p>
        <ul className="mt-3 space-y-2">
          {drafts.map((d, i) => (
            <li key={i} className="flex gap-2 rounded-lg border border-border p-2.5">
              <input
                type="checkbox"
                className="mt-1.5 h-4 w-4 accent-primary"
                checked={d.ticked}
                onChange={(e) => setDrafts((ds) => ds.map((x, j) => (j === i ? { ...x, ticked: e.target.checked } : x)))}
              />
              <div className="min-w-0 flex-1 space-y-1">
                <span className="text-xs text-primary">{d.category}</span>
                <input
                  className={field}
                  placeholder="标题（FAQ 类填问题）"
                  value={d.title}
                  onChange={(e) => setDrafts((ds) => ds.map((x, j) => (j === i ? { ...x, title: e.target.value } : x)))}
                />
                <textarea
                  className={`${field} min-h-[4rem]`}
                  value={d.content}
                  onChange={(e) => setDrafts((ds) => ds.map((x, j) => (j === i ? { ...x, content: e.target.value } : x)))}
                />
              </div>
            </li>
          ))}
        </ul>
        {msg && <p className="mt-2 text-xs text-destructive">{msg}</p>}
      </Modal>
    );
  }

  return (
    <Modal
      title="AI 自动生成"
      onClose={taskId ? undefined : onClose}
      blocking={!!taskId}
      footer={
        taskId ? (
          <button type="button" className={btnSecondary} onClick={() => api.aiGenerateCancel(taskId).catch(() => undefined)}>
            取消
          </button>
        ) : (
          <>
            <button type="button" className={btnSecondary} onClick={onClose}>
              取消
            </button>
            <button type="button" className={btnPrimary} onClick={() => void generate()}>
              开始生成
            </button>
          </>
        )
      }
    >
      {taskId ? (
        <p className="flex items-center gap-2">
          <Loader2 className="h-4 w-4 animate-spin text-primary" />
          正在读取官网并生成知识草稿（通常 1–3 分钟，资料多时更久）…
        </p>
      ) : (
        <div className="space-y-3 text-sm">
          <p className="leading-relaxed text-muted-foreground">
            读取项目官网（robots 合规抓取）和业务描述，用辅助 AI 按分类生成知识草稿。 生成后逐条核对修改，勾选保存——
            <b className="text-foreground">不会未经确认直接入库</b>。会产生一次 AI 调用费用。
          </p>
          <div>
            <p className="text-xs text-muted-foreground">上传文档（可选，.txt / .md / .docx，≤10MB）——品牌手册、产品介绍、公司简介等</p>
            <div className="mt-1 flex items-center gap-2">
              <button type="button" className={btnSecondary} onClick={() => void pickDoc()}>
                选择文件
              </button>
              {docPath && <code className="min-w-0 flex-1 truncate text-xs">{docPath}</code>}
            </div>
          </div>
          <div className="flex flex-wrap gap-3">
            {KNOWLEDGE_CATEGORIES.map((c) => (
              <label key={c.name} className="flex items-center gap-1.5">
                <input
                  type="checkbox"
                  className="h-4 w-4 accent-primary"
                  checked={categories.has(c.name)}
                  onChange={(e) =>
                    setCategories((cur) => {
                      const next = new Set(cur);
                      if (e.target.checked) next.add(c.name);
                      else next.delete(c.name);
                      return next;
                    })
                  }
                />
                {c.name}
              </label>
            ))}
          </div>
          {msg && <p className="break-words text-xs text-destructive">{msg}</p>}
        </div>
      )}
    </Modal>
  );
}
