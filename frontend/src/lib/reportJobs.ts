// Report exports this tab started and has not yet heard the end of, kept for the tab (session storage),
// so a reload finds them again in the program's list of report exports.

export type ReportKind = 'full' | 'brief';

export interface PendingReport {
  taskId: string;
  projectId: string;
  kind: ReportKind;
}

export const PENDING_REPORTS_KEY = 'cv-pending-reports';

function isPending(v: unknown): v is PendingReport {
  const p = v as Partial<PendingReport> | null;
  return !!p && typeof p.taskId === 'string' && typeof p.projectId === 'string' && (p.kind === 'full' || p.kind === 'brief');
}

export function readPendingReports(): PendingReport[] {
  try {
    const list: unknown = JSON.parse(sessionStorage.getItem(PENDING_REPORTS_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter(isPending) : [];
  } catch {
    return [];
  }
}

function write(list: PendingReport[]): void {
  try {
    if (list.length === 0) sessionStorage.removeItem(PENDING_REPORTS_KEY);
    else sessionStorage.setItem(PENDING_REPORTS_KEY, JSON.stringify(list));
  } catch {
    /* storage unavailable: a reload will not find the export */
  }
}

export function addPendingReport(report: PendingReport): void {
  write([...readPendingReports().filter((p) => p.taskId !== report.taskId), report]);
}

export function dropPendingReport(taskId: string): void {
  write(readPendingReports().filter((p) => p.taskId !== taskId));
}
