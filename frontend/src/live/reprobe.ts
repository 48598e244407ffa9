import { api } from '../api/general';
import { isCancelled } from '../lib/bridge';
import { failureText } from '../lib/message';
import { newTaskId } from '../lib/taskId';
import { showMessage } from '../stores/message';
import { useProbe } from '../stores/probe';
import { activeProject } from '../stores/project';
import { queueAnalysis } from './analysisQueue';

/** Runs one paused platform again over the current project's enabled questions. */
export async function reprobePlatform(platformId: string): Promise<void> {
  const probe = useProbe.getState();
  const project = activeProject();
  if (probe.reprobing || !project) return;
  probe.setReprobing(platformId);
  try {
    const questions = (await api.listQuestions(project.id)).filter((q) => q.enabled).map((q) => q.question);
    if (questions.length === 0) throw new Error('问题池为空（到「项目」页配置）');
    const taskId = newTaskId();
    probe.start(taskId, { projectName: project.name, kind: 'manual' });
    await api.startProbeRun({ projectId: project.id, platformIds: [platformId], questions, sampleCount: 3, taskId });
    probe.endRun(taskId);
    void queueAnalysis();
    probe.finish();
  } catch (e) {
    probe.finish();
    if (!isCancelled(e)) showMessage(failureText(e, '重新探测失败：'));
  } finally {
    probe.setReprobing('');
  }
}
