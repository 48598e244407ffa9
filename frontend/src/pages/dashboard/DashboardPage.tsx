import { AlertTriangle, FileDown, FileText, Loader2, Play, Table2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/general';
import type { PlatformCatalogEntry, ProbeCostEstimate, ProjectMetrics, ProviderConfig, QuestionItem } from '../../api/types';
import { AutomationIndicator } from '../../components/Automation';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { btnGhost, btnPrimary, btnSecondary } from '../../components/ui';
import { isCancelled } from '../../lib/bridge';
import { noCandidateMessage, probeCandidates, probeSummary } from '../../lib/dashboard';
import { newTaskId } from '../../lib/taskId';
import { queueAnalysis } from '../../live/analysisQueue';
import { showMessage } from '../../stores/message';
import { useMetricsCache } from '../../stores/metricsCache';
import { useProbe } from '../../stores/probe';
import { useProjects } from '../../stores/project';
import { NotYetAvailable, PageFrame } from '../PageFrame';
import { Overview } from './Overview';
import { ProbeConfirm, type ProbeChoice } from './ProbeConfirm';
import { failureText, successText } from '../../lib/message';

const PENDING_POLL_MS = 5000;
const PENDING_RETRY_MS = 15000;

type Tab = 'overview' | 'competition' | 'calibre';
const TABS: { id: Tab; label: string }[] = [
  { id: 'overview', label: '总览' },
  { id: 'competition', label: '竞品与问题' },
  { id: 'calibre', label: '口径与信源' },
];

interface PendingProbe {
  questions: string[];
  candidates: ProviderConfig[];
  catalog: PlatformCatalogEntry[];
  estimate: ProbeCostEstimate;
}

/** Polls the count of answers waiting for analysis; calls onDrained when it falls to 0 after being above. */
function usePendingWatcher(onDrained: () => void): number {
  const [pending, setPending] = useState(0);
  const drained = useRef(onDrained);
  drained.current = onDrained;
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let wasAbove = false;
    const tick = async () => {
      let delay: number | null = null;
      try {
        const n = await api.countPendingAnalysis();
        if (stopped) return;
        const count = typeof n === 'number' ? n : 0;
        setPending(count);
        if (count > 0) {
          wasAbove = true;
          delay = PENDING_POLL_MS;
        } else if (wasAbove) {
          wasAbove = false;
          drained.current();
        }
      } catch {
        delay = PENDING_RETRY_MS;
      }
      if (!stopped && delay !== null) timer = setTimeout(() => void tick(), delay);
    };
    void tick();
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
    };
  }, []);
  return pending;
}

export function DashboardPage() {
  const projectId = useProjects((s) => s.activeId);
  const project = useProjects((s) => s.projects.find((p) => p.id === s.activeId));
  const cached = useMetricsCache((s) => (projectId ? s.byProject[projectId] : undefined));
  const putMetrics = useMetricsCache((s) => s.put);
  const { running, analyzing, modalOpen, setModalOpen, dataVersion } = useProbe();
  const [metrics, setMetrics] = useState<ProjectMetrics | null>(() => (cached?.metrics as ProjectMetrics) ?? null);
  const [refreshing, setRefreshing] = useState(true);
  const [questions, setQuestions] = useState<QuestionItem[]>([]);
  const [tab, setTab] = useState<Tab>('overview');
  const [detail, setDetail] = useState(false);
  const [askConcurrent, setAskConcurrent] = useState(false);
  const [confirm, setConfirm] = useState<PendingProbe | null>(null);
  const [exporting, setExporting] = useState<'' | 'full' | 'brief' | 'csv'>('');

  const fetchMetrics = useCallback(async (): Promise<boolean> => {
    if (!projectId) return false;
    setRefreshing(true);
    try {
      const m = await api.getMetrics(projectId);
      setMetrics(m);
      putMetrics(projectId, m);
      return true;
    } catch (e) {
      showMessage(failureText(e));
      return false;
    } finally {
      setRefreshing(false);
    }
  }, [projectId, putMetrics]);

  useEffect(() => {
    void fetchMetrics();
    if (projectId) api.listQuestions(projectId).then(setQuestions, () => undefined);
  }, [fetchMetrics, projectId]);

  // New data parsed elsewhere (probe, analysis queue, automation): fetch again and say so.
  const seenVersion = useRef(dataVersion);
  useEffect(() => {
    if (seenVersion.current === dataVersion) return;
    seenVersion.current = dataVersion;
    void fetchMetrics().then((ok) => ok && showMessage(successText('探测新数据已解析入看板')));
  }, [dataVersion, fetchMetrics]);

  const pending = usePendingWatcher(() => {
    void fetchMetrics().then((ok) => ok && showMessage(successText('后台补析完成，看板已刷新')));
  });

  async function prepareProbe() {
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

  async function startProbe(pendingProbe: PendingProbe, choice: ProbeChoice) {
    setConfirm(null);
    if (!projectId) return;
    const taskId = newTaskId();
    const probe = useProbe.getState();
    probe.start(taskId, { projectName: project?.name ?? '', kind: 'manual' });
    try {
      const lines = await api.startProbeRun({
        projectId,
        platformIds: choice.platformIds,
        questions: pendingProbe.questions,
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

  async function exportReport(kind: 'full' | 'brief') {
    if (!projectId) return;
    const label = kind === 'full' ? '详版报告' : '简版报告';
    setExporting(kind);
    try {
      const path = await api.exportReport(projectId, kind === 'brief' ? true : null);
      await api.openReportPreview(path);
      showMessage(successText(`${label}已在预览窗打开——可直接打印 / 保存为 PDF；文件在 reports 目录`));
    } catch (e) {
      showMessage(failureText(e));
    } finally {
      setExporting('');
    }
  }

  async function exportCsv() {
    if (!projectId) return;
    setExporting('csv');
    try {
      const path = await api.exportCsv(projectId);
      api.revealItemInDir(path).catch(() => undefined);
      showMessage(successText(`CSV 已导出：${path}`));
    } catch (e) {
      showMessage(failureText(e));
    } finally {
      setExporting('');
    }
  }

  const negative = metrics?.sentimentDist?.negative ?? 0;
  const exportLabel = exporting === 'full' ? '详版报告' : exporting === 'brief' ? '简版报告' : 'CSV';

  const actions = (
    <>
      {pending > 0 && (
        <span
          className="inline-flex items-center gap-1 rounded-full bg-warning/10 px-2.5 py-1 text-xs text-warning"
          title="上次未解析完的探测数据正在后台补析（含本轮遗留），完成后看板自动刷新"
        >
          <Loader2 className="h-3 w-3 animate-spin" />
          后台补析中 · 待解析 {pending} 条
        </span>
      )}
      {analyzing && (
        <span className="inline-flex items-center gap-1 text-xs text-primary">
          <Loader2 className="h-3 w-3 animate-spin" />
          数据解析中，完成后自动刷新
        </span>
      )}
      {running && !modalOpen && (
        <button type="button" className={btnGhost} onClick={() => setModalOpen(true)}>
          查看探测进度
        </button>
      )}
      <AutomationIndicator />
      <button
        type="button"
        className={btnSecondary}
        title={detail ? '返回看板总览' : '整页查看探测明细'}
        onClick={() => setDetail((d) => !d)}
      >
        <Table2 className="h-4 w-4" />
        探测明细
      </button>
      <button type="button" className={btnSecondary} disabled={!!exporting} onClick={() => void exportReport('full')}>
        <FileText className="h-4 w-4" />
        详版报告
      </button>
      <button type="button" className={btnSecondary} disabled={!!exporting} onClick={() => void exportReport('brief')}>
        <FileText className="h-4 w-4" />
        简版报告
      </button>
      <button type="button" className={btnSecondary} disabled={!!exporting} onClick={() => void exportCsv()}>
        <FileDown className="h-4 w-4" />
        CSV
      </button>
      <button
        type="button"
        className={btnPrimary}
        title={running ? '已有探测在进行——点击可选择同时开跑（同平台已合并限流）' : undefined}
        onClick={() => (running ? setAskConcurrent(true) : void prepareProbe())}
      >
        {running ? <Loader2 className="h-4 w-4 animate-spin" /> : <Play className="h-4 w-4" />}
        {running ? '探测中…' : '立即探测'}
      </button>
    </>
  );

  return (
    <PageFrame
      page="dashboard"
      title="可见性看板"
      subtitle="核心指标 = 提及率 / 首提率 / Top3 占位 / 名次 / 情绪（引用信源为 API 口径参考）"
      actions={actions}
    >
      {exporting && (
        <div className="mb-4 flex items-start gap-2 rounded-lg border border-primary/30 bg-primary/5 p-3 text-sm">
          <Loader2 className="mt-0.5 h-4 w-4 shrink-0 animate-spin text-primary" />
          <div>
            <p className="font-medium">正在生成{exportLabel}…</p>
            <p className="text-xs text-muted-foreground">
              {exporting === 'csv'
                ? '探测数据较多时需要一些时间，完成后自动打开所在文件夹'
                : '报告含图表与 AI 解读，首次生成约 10~30 秒（同样数据再次导出秒出）；完成后将自动打开预览窗'}
            </p>
          </div>
        </div>
      )}
      {detail ? (
        <div className="space-y-3">
          <button type="button" className={btnGhost} onClick={() => setDetail(false)}>
            ← 返回看板
          </button>
          <NotYetAvailable />
        </div>
      ) : (
        <>
          {refreshing && metrics && cached && (
            <p className="mb-3 text-xs text-muted-foreground">正在计算最新指标（数据都在，几秒后自动更新）…</p>
          )}
          {negative > 0 && (
            <div className="mb-4 flex flex-wrap items-center justify-between gap-2 rounded-lg border border-destructive/30 bg-destructive/5 px-4 py-2.5 text-sm">
              <span className="flex items-center gap-2 text-destructive">
                <AlertTriangle className="h-4 w-4" />
                最新一轮检测到 {negative} 条负面表述，存在口碑风险
              </span>
              <button
                type="button"
                className={btnSecondary}
                title="点击打开探测明细抽屉，已预筛「情绪 = 负面」，逐条查看原文与证据句。"
                onClick={() => setDetail(true)}
              >
                查看明细
              </button>
            </div>
          )}
          <div className="mb-4 flex gap-1 border-b border-border" role="tablist">
            {TABS.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={tab === t.id}
                onClick={() => setTab(t.id)}
                className={`-mb-px border-b-2 px-3 py-2 text-sm ${
                  tab === t.id ? 'border-primary font-medium text-primary' : 'border-transparent text-muted-foreground hover:text-foreground'
                }`}
              >
                {t.label}
              </button>
            ))}
          </div>
          {tab !== 'overview' ? (
            <NotYetAvailable />
          ) : metrics ? (
            <Overview projectId={projectId} metrics={metrics} />
          ) : refreshing ? (
            <div className="flex justify-center py-16">
              <Loader2 className="h-5 w-5 animate-spin text-muted-foreground" />
            </div>
          ) : (
            <Overview projectId={projectId} metrics={EMPTY_METRICS} />
          )}
        </>
      )}
      {askConcurrent && (
        <ConfirmDialog
          title="同时开跑新一轮？"
          confirmLabel="仍然开始"
          message={
            <>
              当前有探测任务正在进行中。同时开跑会对相同平台叠加请求——系统已对同一平台
              <b>合并限流节奏</b>
              （整体仍保持拟人间隔，不会触发平台风控），但两个轮次都会变慢，建议错开更稳妥。
            </>
          }
          onConfirm={() => void prepareProbe()}
          onClose={() => setAskConcurrent(false)}
        />
      )}
      {confirm && (
        <ProbeConfirm
          questionCount={confirm.questions.length}
          candidates={confirm.candidates}
          catalog={confirm.catalog}
          initialEstimate={confirm.estimate}
          onCancel={() => setConfirm(null)}
          onStart={(choice) => void startProbe(confirm, choice)}
        />
      )}
    </PageFrame>
  );
}

const EMPTY_METRICS: ProjectMetrics = {
  score: { overall: 0, samples: 0, byProvider: [] },
  previousScore: null,
  latest: [],
  byType: [],
  previousByType: [],
  byDay: [],
  sentimentDist: {},
  sentimentAspects: [],
  firstProbeAt: null,
};
