import { useEffect, useState } from 'react';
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
}

/** The platforms and the samples per question the user chose in the confirmation. */
export interface ProbeChoice {
  platformIds: string[];
  sampleCount: number;
}

export interface ProbeLauncher {
  /** The estimate waiting for the user's choice, null when none is shown. */
  confirm: PendingProbe | null;
  /** Reads the enabled questions and the probing platforms, then asks for the cost confirmation. */
  prepare: () => Promise<void>;
  /** Starts the chosen probe; its summary or failure goes to the message dialog. */
  start: (pending: PendingProbe, choice: ProbeChoice) => Promise<void>;
  dismiss: () => void;
}

/** The manual probe of a project: the estimate, the confirmation, the run and the analysis after it. */
export function useProbeLauncher(projectId: string, projectName: string): ProbeLauncher {
  const [questions, setQuestions] = useState<QuestionItem[]>([]);
  const [confirm, setConfirm] = useState<PendingProbe | null>(null);

  useEffect(() => {
    if (projectId) api.listQuestions(projectId).then(setQuestions, () => undefined);
  }, [projectId]);

  async function prepare() {
    if (!projectId) return;
    let list = questions;
    try {
      list = await api.listQuestions(projectId);
      setQuestions(list);
    } catch {
      /* keep what was read on show */
    }
    const enabled = list.filter((q) => q.enabled).map((q) => q.question);
    if (enabled.length === 0) {
      showMessage(failureText('问题池为空或未启用任何问题（到「项目」页配置）'));
      return;
    }
    try {
      const configs = await api.getProviderConfigs();
      const candidates = probeCandidates(configs);
      if (candidates.length === 0) {
        showMessage(noCandidateMessage(configs));
        return;
      }
      const [estimate, catalog] = await Promise.all([
        api.estimateProbeCost(
          candidates.map((c) => c.provider),
          enabled.length,
          3,
        ),
        api.getPlatformCatalog().catch(() => [] as PlatformCatalogEntry[]),
      ]);
      setConfirm({ questions: enabled, candidates, catalog, estimate });
    } catch (e) {
      showMessage(failureText(e));
    }
  }

  async function start(pending: PendingProbe, choice: ProbeChoice) {
    setConfirm(null);
    if (!projectId) return;
    const taskId = newTaskId();
    useProbe.getState().start(taskId, { projectName, kind: 'manual' });
    try {
      const lines = await api.startProbeRun({
        projectId,
        platformIds: choice.platformIds,
        questions: pending.questions,
        sampleCount: choice.sampleCount,
        taskId,
      });
      showMessage(probeSummary(Array.isArray(lines) ? lines : []));
      useProbe.getState().endRun(taskId);
      void queueAnalysis();
    } catch (e) {
      // A newer probe may have taken over the tracker; only our own is finished here.
      const now = useProbe.getState();
      if (now.taskId === taskId || now.taskId === '') now.finish();
      if (!isCancelled(e)) showMessage(failureText(e));
    }
  }

  return { confirm, prepare, start, dismiss: () => setConfirm(null) };
}
