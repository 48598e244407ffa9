import { useCallback, useEffect, useState } from 'react';
import { api } from '../../api/general';
import type { ReportJob } from '../../api/types';
import { useBusyTask } from '../../hooks/useBusyTask';
import { BridgeError, downloadFile, isBrowserTab } from '../../lib/bridge';
import { failureText, successText } from '../../lib/message';
import { addPendingReport, dropPendingReport, readPendingReports, type PendingReport, type ReportKind } from '../../lib/reportJobs';
import { previewOpenedText, previewReport } from '../../lib/reportPreview';
import { newTaskId } from '../../lib/taskId';
import { showMessage } from '../../stores/message';

export type ExportKind = 'full' | 'brief' | 'csv';

export const EXPORT_LABELS: Record<ExportKind, string> = { full: '详版报告', brief: '简版报告', csv: 'CSV' };

/**
 * A report this tab started before a reload, and how it ended ("waiting" while other reports are
 * written first, "running" while it is written).
 */
export interface ReportOutcome {
  taskId: string;
  kind: ReportKind;
  status: 'waiting' | 'running' | 'done' | 'failed';
  path: string;
  error: string;
}

export interface ReportExport {
  exporting: ExportKind | '';
  /** The report being exported waits for its turn (other reports are written first). */
  waiting: boolean;
  exportReport: (kind: 'full' | 'brief') => void;
  exportCsv: () => void;
  /** Reports started before a reload: still written, or finished with their file. */
  outcomes: ReportOutcome[];
  openOutcome: (taskId: string) => void;
  dismissOutcome: (taskId: string) => void;
}

const POLL_MS = 2000;

function outcomeOf(pending: PendingReport, job: ReportJob): ReportOutcome {
  const status = job.status === 'done' || job.status === 'failed' || job.status === 'waiting' ? job.status : 'running';
  return { taskId: pending.taskId, kind: pending.kind, status, path: job.path, error: job.error };
}

/**
 * The report and CSV exports of a project; one at a time, the outcome in the message dialog. A report
 * carries a task id the tab keeps until its answer arrives, so after a reload the page asks the program
 * for it and shows it still being written, or finished with its file.
 */
export function useReportExport(projectId: string): ReportExport {
  const { busy, run } = useBusyTask<ExportKind>(showMessage);
  const [outcomes, setOutcomes] = useState<ReportOutcome[]>([]);

  // Follows the reports of this project that the tab started and never heard the end of.
  useEffect(() => {
    setOutcomes([]);
    if (!projectId) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const look = async () => {
      const mine = readPendingReports().filter((p) => p.projectId === projectId);
      if (mine.length === 0 || stopped) return;
      let jobs: ReportJob[];
      try {
        const list = await api.listReportJobs();
        jobs = Array.isArray(list) ? list : [];
      } catch {
        // Unreadable now: ask again later rather than forget the report.
        if (!stopped) timer = setTimeout(() => void look(), POLL_MS);
        return;
      }
      if (stopped) return;
      const found: ReportOutcome[] = [];
      for (const p of mine) {
        const job = jobs.find((j) => j.taskId === p.taskId);
        // Not listed: the program was started again since, and the report never came to be.
        if (job) found.push(outcomeOf(p, job));
        else dropPendingReport(p.taskId);
      }
      setOutcomes(found);
      if (found.some((o) => o.status === 'running' || o.status === 'waiting')) timer = setTimeout(() => void look(), POLL_MS);
    };
    void look();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [projectId]);

  // The report this tab is asking for right now: the program may hold it back while others are written.
  const [ownTask, setOwnTask] = useState('');
  const [ownWaiting, setOwnWaiting] = useState(false);
  useEffect(() => {
    setOwnWaiting(false);
    if (!ownTask) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const look = async () => {
      try {
        const list = await api.listReportJobs();
        const job = Array.isArray(list) ? list.find((j) => j.taskId === ownTask) : undefined;
        if (!stopped) setOwnWaiting(job?.status === 'waiting');
      } catch {
        /* unreadable now: the note stays as it is until the next look */
      }
      if (!stopped) timer = setTimeout(() => void look(), POLL_MS);
    };
    void look();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [ownTask]);

  const dismissOutcome = useCallback((taskId: string) => {
    dropPendingReport(taskId);
    setOutcomes((list) => list.filter((o) => o.taskId !== taskId));
  }, []);

  const running = outcomes.find((o) => o.status === 'running' || o.status === 'waiting');
  return {
    exporting: busy || (running ? running.kind : ''),
    waiting: busy ? ownTask !== '' && ownWaiting : running?.status === 'waiting',
    exportReport: (kind) => {
      if (!projectId) return;
      const taskId = newTaskId();
      void run(kind, async () => {
        addPendingReport({ taskId, projectId, kind });
        setOwnTask(taskId);
        let path: string;
        try {
          path = await api.exportReport(projectId, kind === 'brief' ? true : null, taskId);
        } catch (e) {
          // No answer at all (the page is being reloaded, or the program is gone): the report may still be written.
          if (!(e instanceof BridgeError && e.status === 0)) dropPendingReport(taskId);
          throw e;
        } finally {
          setOwnTask('');
        }
        dropPendingReport(taskId);
        return previewOpenedText(EXPORT_LABELS[kind], await previewReport(path));
      });
    },
    exportCsv: () => {
      if (!projectId) return;
      void run('csv', async () => {
        const path = await api.exportCsv(projectId);
        if (isBrowserTab()) {
          await downloadFile(path);
          return successText(`CSV 已下载：${path.split(/[\\/]/).pop()}`);
        }
        api.revealItemInDir(path).catch(() => undefined);
        return successText(`CSV 已导出：${path}`);
      });
    },
    outcomes,
    openOutcome: (taskId) => {
      const done = outcomes.find((o) => o.taskId === taskId && o.status === 'done');
      if (!done) return;
      previewReport(done.path).then(
        (preview) => {
          dismissOutcome(taskId);
          showMessage(previewOpenedText(EXPORT_LABELS[done.kind], preview));
        },
        (e: unknown) => showMessage(failureText(e)),
      );
    },
    dismissOutcome,
  };
}
