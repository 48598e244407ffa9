import { useState } from 'react';
import { api } from '../api/general';
import type { PlatformCatalogEntry, ProbeCostEstimate, ProviderConfig, QuestionItem } from '../api/types';
import { isCancelled } from '../lib/bridge';
import { noCandidateMessage, probeCandidates, probeSummary } from '../lib/dashboard';
import { failureText } from '../lib/message';
import { newTaskId } from '../lib/taskId';
import { queueAnalysis } from '../live/analysisQueue';
import { showMessage } from '../stores/message';
import { useProbe } from '../stores/probe';

/** What the cost confirmation shows before a probe starts. */
export interface PendingProbe {
  questions: string[];
  candidates: ProviderConfig[];
  catalog: PlatformCatalogEntry[];
  estimate: ProbeCostEstimate;
  /** The samples per question the estimate is for. */
  samples: number;
}

/** The platforms and the samples per question the user chose in the confirmation. */
export interface ProbeChoice {
  platformIds: string[];
  sampleCount: number;
}

/** Which platforms and how many samples the confirmation starts from; all probing platforms and 3 by default. */
export interface ProbeScope {
  platformIds?: string[];
  samples?: number;
}

export interface ProbeLauncher {
  /** The estimate waiting for the user's choice, null when none is shown. */
  confirm: PendingProbe | null;
  /** Reads the enabled questions and the probing platforms, then asks for the cost confirmation. */
  prepare: (scope?: ProbeScope) => Promise<void>;
  /** Starts the chosen probe; its summary or failure goes to the message dialog. */
  start: (pending: PendingProbe, choice: ProbeChoice) => Promise<void>;
  dismiss: () => void;
}

/** The estimate for the confirmation, or null after a message saying why nothing can be probed. */
export async function readyProbe(projectId: string, scope: ProbeScope = {}): Promise<PendingProbe | null> {
  let list: QuestionItem[];
  try {
    list = await api.listQuestions(projectId);
  } catch (e) {
    // An unread pool is not an empty one.
    showMessage(failureText(e, '问题池读取失败：'));
    return null;
  }
  const enabled = list.filter((q) => q.enabled).map((q) => q.question);
  if (enabled.length === 0) {
    showMessage(failureText('问题池为空或未启用任何问题（到「项目」页配置）'));
    return null;
  }
  const samples = scope.samples ?? 3;
  try {
    const configs = await api.getProviderConfigs();
    let candidates = probeCandidates(configs);
    if (scope.platformIds) candidates = candidates.filter((c) => scope.platformIds!.includes(c.provider));
    if (candidates.length === 0) {
      showMessage(noCandidateMessage(configs));
      return null;
    }
    const [estimate, catalog] = await Promise.all([
      api.estimateProbeCost(
        candidates.map((c) => c.provider),
        enabled.length,
        samples,
      ),
      api.getPlatformCatalog().catch(() => [] as PlatformCatalogEntry[]),
    ]);
    return { questions: enabled, candidates, catalog, estimate, samples };
  } catch (e) {
    showMessage(failureText(e));
    return null;
  }
}

/**
 * Runs a confirmed round and reports how it ended: in the progress dialog while that is open (so two end
 * dialogs never stack), in the message dialog otherwise.
 */
export async function runProbe(projectId: string, projectName: string, pending: PendingProbe, choice: ProbeChoice): Promise<void> {
  const taskId = newTaskId();
  useProbe.getState().start(taskId, { projectName, kind: 'manual', projectId, samples: choice.sampleCount });
  try {
    const lines = await api.startProbeRun({
      projectId,
      platformIds: choice.platformIds,
      questions: pending.questions,
      sampleCount: choice.sampleCount,
      taskId,
    });
    const now = useProbe.getState();
    const summary = probeSummary(Array.isArray(lines) ? lines : [], undefined, now.taskId === taskId ? now.platforms : {});
    if (now.taskId === taskId && now.modalOpen) {
      now.endRun(taskId, summary);
    } else {
      now.endRun(taskId);
      showMessage(summary);
    }
    // A round without a single answer leaves nothing to analyse, and no "new data" message may follow it.
    if (Array.isArray(lines) && lines.some((l) => l.ok_calls > 0)) void queueAnalysis();
  } catch (e) {
    // A newer probe may have taken over the tracker; only our own is finished here.
    const now = useProbe.getState();
    if (now.taskId === taskId || now.taskId === '') now.finish();
    if (!isCancelled(e)) showMessage(failureText(e));
  }
}

/** The manual probe of a project: the estimate, the confirmation, the run and the analysis after it. */
export function useProbeLauncher(projectId: string, projectName: string): ProbeLauncher {
  const [confirm, setConfirm] = useState<PendingProbe | null>(null);

  async function prepare(scope?: ProbeScope) {
    if (!projectId) return;
    const pending = await readyProbe(projectId, scope);
    if (pending) setConfirm(pending);
  }

  async function start(pending: PendingProbe, choice: ProbeChoice) {
    setConfirm(null);
    if (!projectId) return;
    await runProbe(projectId, projectName, pending, choice);
  }

  return { confirm, prepare, start, dismiss: () => setConfirm(null) };
}
