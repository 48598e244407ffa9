import { useEffect, useRef, useState } from 'react';
import { cfApi, type LintReport } from '../../api/contentFactory';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary } from '../../components/ui';
import {
  canCheck,
  charLength,
  CHECKABLE_EXTENSIONS,
  fileName,
  fileRefusal,
  historyTitle,
  readLintReport,
  REPORT_TITLE,
  reportMarkdown,
} from '../../lib/contentCheck';
import { onDesktopFileDrop } from '../../lib/fileDrop';
import { failureText, successText, warningText } from '../../lib/message';
import { offerFile } from '../../lib/savedFiles';
import { showMessage } from '../../stores/message';
import { draftOf, useContentCheck, type DraftStorage } from '../../stores/contentCheck';
import { MessageLine } from '../../components/MessageLine';
import { LintHistory } from './LintHistory';
import { ReportView } from './ReportView';
import { RuleEditor } from './RuleEditor';
import { field, pickOpenPath, pickSavePath } from './shared';

const EXPORT_FILTERS = {
  md: { name: 'Markdown', extensions: ['md'] },
  docx: { name: 'Word 文档', extensions: ['docx'] },
};

// The backend checks one article over 1 MB at a time; three more wait their turn, a further one is refused.
const LARGE_CHECK_NOTE = '超过 1 MB 的文章一次只检查一篇，最多再有 3 篇排队等候，更多的会被立即拒绝';

// What of the draft lives only until the page is reloaded, and why the browser's storage does not hold it.
const UNSAVED_NOTES: Record<Exclude<DraftStorage, 'kept'>, string> = {
  tooLarge: '文章过大，未在本机暂存：刷新页面后需重新粘贴',
  refused: '本机存储已满或被禁用，未能暂存文章：刷新页面后需重新粘贴',
  withoutReport: '机检报告过大，未在本机暂存：刷新页面后需重新机检',
};

const PLACEHOLDER =
  '粘贴你要发布的文章全文（至少 50 字），机检会逐条定位广告法风险与 AI 味问题。也可以把 .txt / .md / .docx 文件直接拖进来，或点下方「选择文件」。';

/**
 * Stores a check in the project's lint history: the report exactly as the lint command returned it
 * (`answer`), not the page's reading of it. A failed store does not disturb the check.
 */
function saveHistory(projectId: string, title: string, body: string, answer: unknown, report: LintReport) {
  if (!projectId) return;
  cfApi
    .saveDraft({
      projectId,
      topicTitle: title,
      topicKind: 'lint_check',
      providerId: '',
      body,
      lintJson: typeof answer === 'string' ? answer : JSON.stringify(answer),
      wordCount: report.stats.body_chars,
    })
    .catch((e: unknown) => console.warn('lint history not stored', e));
}

export function CheckTab({ projectId }: { projectId: string }) {
  // The draft and the result outlive the page (another page, then back): they live in the store.
  // They are the project's own: a check that ends after a switch of project lands in its project.
  const { text, checking: busy, report, checkedFile, notice, storage } = useContentCheck((s) => draftOf(s, projectId));
  const setText = useContentCheck((s) => s.setText);
  const clear = useContentCheck((s) => s.clear);
  const loadText = useContentCheck((s) => s.loadText);
  const [hovering, setHovering] = useState(false);
  const [panel, setPanel] = useState<'' | 'history' | 'rules'>('');
  const [exporting, setExporting] = useState(false);

  // The success is announced beside the report, never in a dialog over it.
  async function checkText() {
    const check = useContentCheck.getState();
    const body = draftOf(check, projectId).text;
    check.startCheck(projectId);
    try {
      const answer = await cfApi.lintText(body);
      const r = readLintReport(answer);
      useContentCheck.getState().finishCheck(projectId, r, '', successText('机检完成'));
      saveHistory(projectId, historyTitle(body), body, answer, r);
    } catch (e) {
      useContentCheck.getState().failCheck(projectId);
      showMessage(failureText(e, '机检失败: '));
    }
  }

  async function checkFile(path: string) {
    const refusal = fileRefusal(path);
    if (refusal) {
      showMessage(warningText(refusal));
      return;
    }
    useContentCheck.getState().startCheck(projectId);
    try {
      const answer = await cfApi.lintFile(path);
      const r = readLintReport(answer);
      const name = fileName(path);
      useContentCheck.getState().finishCheck(projectId, r, name, successText('文件机检完成'));
      saveHistory(projectId, name, '', answer, r);
    } catch (e) {
      useContentCheck.getState().failCheck(projectId);
      showMessage(failureText(e, '文件机检失败: '));
    }
  }

  async function chooseFile() {
    try {
      const path = await pickOpenPath('选择要检查的文档', [{ name: '文档', extensions: [...CHECKABLE_EXTENSIONS] }]);
      if (path) await checkFile(path);
    } catch (e) {
      showMessage(failureText(e, '文件机检失败: '));
    }
  }

  // Dropped files: the desktop window reports their paths; the hover hint follows the page's drag events.
  const onDrop = useRef<(paths: string[]) => void>(() => undefined);
  onDrop.current = (paths) => {
    setHovering(false);
    if (paths[0] && !busy) void checkFile(paths[0]);
  };
  useEffect(() => onDesktopFileDrop((paths) => onDrop.current(paths)), []);
  useEffect(() => {
    const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');
    const over = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      setHovering(true);
    };
    const leave = (e: DragEvent) => {
      if (!e.relatedTarget) setHovering(false);
    };
    const drop = (e: DragEvent) => {
      if (hasFiles(e)) e.preventDefault();
      setHovering(false);
    };
    window.addEventListener('dragenter', over);
    window.addEventListener('dragover', over);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', drop);
    return () => {
      window.removeEventListener('dragenter', over);
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', drop);
    };
  }, []);

  async function exportReport(kind: 'md' | 'docx') {
    if (!report) {
      showMessage(warningText('请先跑一次机检'));
      return;
    }
    setExporting(true);
    try {
      const now = new Date();
      const path = await pickSavePath(`${REPORT_TITLE}.${kind}`, [EXPORT_FILTERS[kind]], now);
      if (!path) return;
      const body = reportMarkdown(report, now);
      const out =
        kind === 'md'
          ? await cfApi.exportMarkdown(REPORT_TITLE, body, path)
          : await cfApi.exportDocx(REPORT_TITLE, body, path);
      const written = out?.path || path;
      await offerFile(written, false);
      showMessage(successText(`已导出: ${written}`));
    } catch (e) {
      showMessage(failureText(e, '导出失败: '));
    } finally {
      setExporting(false);
    }
  }

  const ready = canCheck(text);
  return (
    <div className="space-y-4">
      <SectionCard
        title="文章合规检查"
        actions={
          <>
            <button type="button" className={btnSecondary} title="回看本项目的历史机检记录" onClick={() => setPanel('history')}>
              机检历史
            </button>
            <button type="button" className={btnSecondary} title="检测前配置：规则启停、阈值参数、导入导出" onClick={() => setPanel('rules')}>
              检查规则
            </button>
          </>
        }
      >
        <div className="relative">
          <textarea
            aria-label="文章全文"
            className={`${field} min-h-64 font-normal`}
            placeholder={PLACEHOLDER}
            value={text}
            onChange={(e) => setText(projectId, e.target.value)}
          />
          {hovering && (
            <div className="pointer-events-none absolute inset-0 flex items-center justify-center rounded-md border-2 border-dashed border-primary bg-background/80 text-sm font-medium text-primary">
              松开鼠标，检查这个文件
            </div>
          )}
        </div>
        <div className="mt-2 flex flex-wrap items-center gap-2">
          <span className="text-xs text-muted-foreground" data-testid="cf-counter">
            {charLength(text)} 字
          </span>
          {!ready && <span className="text-xs text-muted-foreground">请粘贴至少 50 字的文章内容</span>}
          {busy && <span className="text-xs text-muted-foreground">{LARGE_CHECK_NOTE}</span>}
          {storage !== 'kept' && (text || report) && <span className="text-xs text-muted-foreground">{UNSAVED_NOTES[storage]}</span>}
          <div className="ml-auto flex flex-wrap gap-2">
            <button
              type="button"
              className={btnSecondary}
              disabled={busy || (!text && !report)}
              title="清空输入框与机检报告"
              onClick={() => clear(projectId)}
            >
              清空
            </button>
            <button type="button" className={btnSecondary} disabled={busy} onClick={() => void chooseFile()}>
              选择文件
            </button>
            <button type="button" className={btnSecondary} disabled={exporting} onClick={() => void exportReport('md')}>
              报告 md
            </button>
            <button type="button" className={btnSecondary} disabled={exporting} onClick={() => void exportReport('docx')}>
              报告 docx
            </button>
            <button type="button" className={btnPrimary} disabled={!ready || busy} onClick={() => void checkText()}>
              {busy ? '检查中…' : '开始机检'}
            </button>
          </div>
        </div>
      </SectionCard>
      {report && (
        <SectionCard title="机检报告" subtitle={checkedFile ? `已检查文件：${checkedFile}` : undefined}>
          <div role="status" aria-label="机检结果">
            <MessageLine msg={notice} className="mb-3 text-sm" />
          </div>
          <ReportView report={report} />
        </SectionCard>
      )}
      {panel === 'history' && (
        <LintHistory
          projectId={projectId}
          onLoad={(body) => {
            loadText(projectId, body);
            setPanel('');
          }}
          onClose={() => setPanel('')}
        />
      )}
      {panel === 'rules' && <RuleEditor onClose={() => setPanel('')} />}
    </div>
  );
}
