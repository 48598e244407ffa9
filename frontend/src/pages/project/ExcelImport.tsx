import { FileSpreadsheet } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/general';
import { MessageLine } from '../../components/MessageLine';
import { Modal } from '../../components/Modal';
import { btnPrimary, btnSecondary } from '../../components/ui';
import { downloadFile, isBrowserTab, uploadFile } from '../../lib/bridge';
import { firstXlsx, onDesktopFileDrop } from '../../lib/fileDrop';
import { failureText, successText } from '../../lib/message';
import type { ExcelImportResult } from '../../api/types';

const XLSX_FILTER = [{ name: 'Excel', extensions: ['xlsx'] }];

/** "Excel 批量导入问题": the template, then a workbook chosen in a dialog or dropped on the window. */
export function ExcelImport({ projectId, onClose, onImported }: { projectId: string; onClose: () => void; onImported: () => void }) {
  const [busy, setBusy] = useState(false);
  const [imported, setImported] = useState<ExcelImportResult | null>(null);
  const [msg, setMsg] = useState('');

  async function importFile(filePath: string) {
    setBusy(true);
    setMsg('');
    try {
      setImported(await api.importQuestionsExcel(projectId, filePath));
      onImported();
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  // A browser tab has no file dialog: the file goes up to the program, which imports its stored copy.
  const browser = isBrowserTab();
  const fileInput = useRef<HTMLInputElement>(null);
  async function importUpload(file: File | undefined) {
    if (!file || busy) return;
    if (!file.name.toLowerCase().endsWith('.xlsx')) {
      setMsg(failureText('请选择 .xlsx 文件'));
      return;
    }
    setBusy(true);
    setMsg('');
    let stored = '';
    try {
      stored = await uploadFile(file);
    } catch (e) {
      setMsg(failureText(e, '上传失败：'));
      setBusy(false);
      return;
    }
    await importFile(stored);
  }

  async function chooseFile() {
    if (browser) {
      fileInput.current?.click();
      return;
    }
    try {
      const picked = await api.openFileDialog({ filters: XLSX_FILTER });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) await importFile(path);
    } catch (e) {
      setMsg(failureText(e));
    }
  }

  async function saveTemplate() {
    setMsg('');
    let savePath: string | null = null;
    if (browser) {
      try {
        await downloadFile(await api.generateQuestionTemplate(null));
        setMsg(successText('模板已下载'));
      } catch (e) {
        setMsg(failureText(e));
      }
      return;
    }
    try {
      savePath = await api.saveFileDialog({ title: '保存问题导入模板', defaultPath: '问题导入模板.xlsx', filters: XLSX_FILTER });
      if (!savePath) return;
    } catch {
      // No file dialog (a browser tab): the template goes into the imports folder.
      savePath = null;
    }
    try {
      const path = await api.generateQuestionTemplate(savePath);
      setMsg(successText(`模板已保存到：${path}`));
    } catch (e) {
      setMsg(failureText(e));
    }
  }

  // The desktop window hands dropped files over with their paths; the handler always sees the latest state.
  const lastDesktopDrop = useRef(0);
  const onPaths = useRef<(paths: string[]) => void>(() => undefined);
  onPaths.current = (paths) => {
    lastDesktopDrop.current = Date.now();
    const path = firstXlsx(paths);
    if (path && !busy && imported === null) void importFile(path);
  };
  useEffect(() => onDesktopFileDrop((paths) => onPaths.current(paths)), []);

  // In a browser tab a file dropped anywhere on the page while this dialog is open is imported, instead of
  // the tab navigating away to show it.
  const onPageDrop = useRef<(files: FileList | null) => void>(() => undefined);
  onPageDrop.current = (files) => {
    if (imported === null) onDrop(files);
  };
  useEffect(() => {
    if (!browser) return;
    const over = (e: DragEvent) => e.preventDefault();
    const drop = (e: DragEvent) => {
      e.preventDefault();
      onPageDrop.current(e.dataTransfer?.files ?? null);
    };
    window.addEventListener('dragover', over);
    window.addEventListener('drop', drop);
    return () => {
      window.removeEventListener('dragover', over);
      window.removeEventListener('drop', drop);
    };
  }, [browser]);

  // A browser tab gets the dropped file itself; the desktop window reports its path as an event instead.
  function onDrop(files: FileList | null) {
    if (browser) {
      void importUpload(files?.[0]);
      return;
    }
    const dropAt = Date.now();
    setTimeout(() => {
      if (lastDesktopDrop.current < dropAt - 1000) void chooseFile();
    }, 400);
  }

  return (
    <Modal
      title="Excel 批量导入问题"
      onClose={onClose}
      footer={
        imported !== null ? (
          <>
            <button
              type="button"
              className={btnSecondary}
              onClick={() => {
                setImported(null);
                setMsg('');
              }}
            >
              继续导入
            </button>
            <button type="button" className={btnPrimary} onClick={onClose}>
              完成
            </button>
          </>
        ) : (
          <button type="button" className={btnSecondary} onClick={onClose}>
            关闭
          </button>
        )
      }
    >
      {imported !== null ? (
        <div className="py-4 text-center">
          <p className="text-base font-semibold text-success">✓ 导入完成</p>
          <p className="mt-1 text-sm text-muted-foreground">
            {imported.imported > 0 ? `成功导入 ${imported.imported} 个问题` : '（文件中无新问题，或全部与已有问题重复）'}
          </p>
          <SkippedRows result={imported} />
        </div>
      ) : (
        <div className="space-y-3">
          <ol className="list-decimal space-y-1 pl-5 text-sm">
            <li>点击「下载示例模板」，选择保存位置</li>
            <li>按模板整理问题（A 列 = 问题，B 列 = 分类可留空，C 列 = 分组可留空；首行为表头自动跳过）</li>
            <li>点击下方「选择文件」导入，或直接把 xlsx 文件拖到虚线区域</li>
          </ol>
          <button type="button" className={btnSecondary} onClick={() => void saveTemplate()}>
            下载示例模板
          </button>
          <button
            type="button"
            disabled={busy}
            className="flex w-full flex-col items-center gap-2 rounded-lg border-2 border-dashed border-border-strong px-4 py-8 text-sm text-muted-foreground hover:border-primary hover:text-primary"
            onClick={() => void chooseFile()}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              e.stopPropagation();
              onDrop(e.dataTransfer?.files ?? null);
            }}
          >
            <FileSpreadsheet className="h-6 w-6" />
            {busy ? '导入中…' : '点击选择 .xlsx 文件，或拖拽文件到此处'}
            <span className={`${btnPrimary} pointer-events-none`}>选择文件</span>
          </button>
          {browser && (
            <input
              ref={fileInput}
              type="file"
              accept=".xlsx,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
              aria-label="选择 .xlsx 文件"
              className="hidden"
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = '';
                void importUpload(file);
              }}
            />
          )}
        </div>
      )}
      <MessageLine msg={msg} className="mt-3 text-xs" />
    </Modal>
  );
}

/** The rows of the file that were left out, with the spreadsheet's row numbers and the reason. */
function SkippedRows({ result }: { result: ExcelImportResult }) {
  if (result.skippedCount === 0) return null;
  const more = result.skippedCount - result.skipped.length;
  return (
    <div className="mx-auto mt-3 max-w-md text-left text-sm" data-testid="import-skipped">
      <p className="font-medium text-warning">⚠ 跳过 {result.skippedCount} 行：</p>
      <ul className="mt-1 max-h-48 space-y-0.5 overflow-auto text-xs text-muted-foreground">
        {result.skipped.map((s) => (
          <li key={s.row}>
            第 {s.row} 行：{s.reason}
          </li>
        ))}
        {more > 0 && <li>……另有 {more} 行未列出</li>}
      </ul>
    </div>
  );
}
