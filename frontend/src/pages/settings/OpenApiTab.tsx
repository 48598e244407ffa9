import { useCallback, useEffect, useState } from 'react';
import { api } from '../../api/general';
import type { OpenapiStatus, OpenapiWriteSwitch } from '../../api/types';
import { CopyButton } from '../../components/CopyButton';
import { MessageLine } from '../../components/MessageLine';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary, card } from '../../components/ui';
import { useCopied } from '../../hooks/useCopied';
import { errorText } from '../../lib/bridge';
import { successText } from '../../lib/message';
import { agentPrompt, mcpConfigJson } from '../../lib/settings';

const WRITE_TIP =
  '总闸默认关闭。开启后，外部 AI 助手可通过 MCP 工具新建/修改项目与问题池、发起探测和官网体检。删除项目、平台 API Key 等敏感操作永不开放。';

const TOOLS = [
  'get_meta 接口元信息',
  'list_projects 项目列表',
  'get_overview 看板总览',
  'get_trend 按日趋势',
  'get_sources 信源地图',
  'get_top_cited 被引 URL 榜',
  'get_problems 问题池',
  'get_question_matrix 问题×平台矩阵',
  'get_competitors 竞品对标',
  'get_audits / get_audit 体检',
  'get_insights AI 解读缓存',
  'get_content_brief 内容写作简报',
];

const SUBCOMMANDS =
  '子命令：meta / projects / overview / trend / sources / top-cited / problems / matrix / competitors / audits / audit / insights / brief（-p 指定项目，--pretty 缩进输出）';

const labelShort = (name: string) => name.split('（')[0];
const yuan = (v: number | null | undefined, digits: number) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(digits) : '—');

export function OpenApiTab() {
  const [status, setStatus] = useState<OpenapiStatus | null>(null);
  const [statusError, setStatusError] = useState('');
  const [write, setWrite] = useState<OpenapiWriteSwitch | null>(null);
  const [writeError, setWriteError] = useState('');
  const [installing, setInstalling] = useState('');
  const [installMsg, setInstallMsg] = useState('');
  const [installError, setInstallError] = useState('');
  const [promptCopied, copyPrompt] = useCopied(2000);

  const loadStatus = useCallback(() => {
    api.openapiStatus().then(
      (s) => {
        setStatus(s);
        setStatusError('');
      },
      (e) => setStatusError(errorText(e)),
    );
  }, []);
  const loadSwitch = useCallback(() => {
    api.openapiGetWriteSwitch().then(setWrite, (e) => setWriteError(errorText(e)));
  }, []);

  useEffect(() => {
    loadStatus();
    loadSwitch();
  }, [loadStatus, loadSwitch]);

  if (!status) {
    return (
      <SectionCard title="开放数据接口">
        <p className={`text-sm ${statusError ? 'text-destructive' : 'text-muted-foreground'}`}>{statusError || '正在检测接口状态…'}</p>
      </SectionCard>
    );
  }

  const cvMcp = status.cvMcpPath ?? '';
  const cv = status.cvPath ?? '';

  async function toggleWrite(on: boolean) {
    setWriteError('');
    try {
      await api.openapiSetWriteSwitch(on);
    } catch (e) {
      setWriteError(errorText(e));
    }
    loadSwitch();
    loadStatus();
  }

  async function install(id: string, name: string) {
    setInstalling(id);
    setInstallMsg('');
    setInstallError('');
    try {
      const r = await api.openapiInstallHost(id);
      setInstallMsg(successText(`已写入 ${name} 配置：${r.configPath}${r.created ? '（新建）' : ''}——重启该助手或新开会话后生效`));
      loadStatus();
    } catch (e) {
      setInstallError(errorText(e));
    } finally {
      setInstalling('');
    }
  }

  return (
    <div className="space-y-4">
      <SectionCard title="开放数据接口" subtitle={`契约 v${status.contractVersion}`}>
        <p className="text-sm leading-relaxed text-muted-foreground">
          电脑上的 AI 助手（如 KAVRO购销助手、ZCode、豆包、千问、WorkBuddy）可以只读地查询本软件的监测数据，直接在对话里回答品牌可见性问题——数据来自本机，不产生任何平台费用。
        </p>
        <div className="mt-3 flex flex-wrap gap-2 text-xs">
          <span
            className={`rounded-full px-2.5 py-1 ${status.available ? 'bg-success/10 text-success' : 'bg-destructive/10 text-destructive'}`}
          >
            {status.available ? '接口程序已就绪' : '接口程序缺失（请升级安装包）'}
          </span>
          {status.cvMcpPath && (
            <span className="rounded-full bg-muted px-2.5 py-1 text-muted-foreground" title={status.cvMcpPath}>
              cv-mcp 随安装包分发（与主程序同目录）
            </span>
          )}
        </div>
      </SectionCard>

      <SectionCard title="允许 AI 写操作" tip={WRITE_TIP}>
        <label className="flex items-center gap-2 text-sm">
          <input
            type="checkbox"
            role="switch"
            className="h-4 w-4 accent-primary"
            disabled={!write}
            checked={write?.enabled ?? false}
            onChange={(e) => void toggleWrite(e.target.checked)}
          />
          允许 AI 写操作
        </label>
        <p className="mt-2 text-xs text-muted-foreground">
          开启后 AI 可：新建/更新项目 · 配置问题池 · 发起探测（⚠ 真实 API 费用，受月预算守门）· 官网体检。 当月预算 ¥
          {yuan(write?.monthBudgetYuan, 2)}，已花 ¥{yuan(write?.monthSpentYuan, 3)}（预算在「自动化」页设置）。
        </p>
        {writeError && <p className="mt-2 break-words text-xs text-destructive">{writeError}</p>}
      </SectionCard>

      <SectionCard title="一键接入" tip="把接口程序路径写入对应 AI 助手的 MCP 配置文件（保留既有内容）。写入后重启该助手或新开会话即生效。">
        <div className="grid gap-3 sm:grid-cols-2">
          {(status.hosts ?? []).map((h) => (
            <div key={h.id} className={`${card} p-3 text-sm`}>
              <p className="font-medium">
                {h.name}
                {h.installed && <span className="text-success"> 已接入</span>}
              </p>
              <p className="mt-1 break-all text-xs text-muted-foreground">
                {h.detected ? `写入用户级配置 ${h.configPath ?? ''}` : `未检测到 ${labelShort(h.name)}（安装后这里会自动亮起）`}
              </p>
              <button
                type="button"
                className={`${btnSecondary} mt-2`}
                disabled={!!installing || !status.available}
                onClick={() => void install(h.id, h.name)}
              >
                {installing === h.id ? '写入中…' : h.installed ? '重新写入' : `一键接入 ${labelShort(h.name)}`}
              </button>
            </div>
          ))}
        </div>
        <MessageLine msg={installMsg} />
        {installError && <p className="mt-2 break-words text-xs text-destructive">{installError}</p>}
        <p className="mt-2 text-xs text-faint">
          使用 WorkBuddy / TRAE / 豆包 等其他宿主？直接用上方「对话式接入」提示词发给它，或展开「手动接入」复制 JSON。
        </p>
      </SectionCard>

      <SectionCard title="对话式接入" subtitle="推荐">
        {cvMcp ? (
          <>
            <pre className="whitespace-pre-wrap break-words rounded-md bg-muted p-3 text-xs">{agentPrompt(cvMcp)}</pre>
            <button
              type="button"
              className={`${btnPrimary} mt-2`}
              onClick={() => copyPrompt(agentPrompt(cvMcp)).catch(() => undefined)}
            >
              {promptCopied ? '已复制——去粘贴给 AI 吧' : '复制提示词'}
            </button>
          </>
        ) : (
          <p className="text-sm text-destructive">接口程序缺失——请升级安装包后再试。</p>
        )}
      </SectionCard>

      <details className={`${card} p-5`}>
        <summary className="cursor-pointer text-sm font-semibold">手动接入（界面配置型宿主 / 命令行）</summary>
        {!status.available ? (
          <p className="mt-3 text-sm text-destructive">接口程序缺失——请升级安装包后再试。</p>
        ) : (
          <div className="mt-3 space-y-3 text-xs">
            <div>
              <div className="flex items-center justify-between">
                <span className="text-muted-foreground">MCP 配置 JSON</span>
                <CopyButton text={mcpConfigJson(cvMcp)} />
              </div>
              <pre className="mt-1 whitespace-pre-wrap break-all rounded-md bg-muted p-3">{mcpConfigJson(cvMcp)}</pre>
            </div>
            {[`"${cv}" meta`, `"${cv}" brief -p 项目名`].map((line) => (
              <div key={line} className="flex items-center justify-between gap-2">
                <code className="min-w-0 flex-1 break-all rounded bg-muted px-2 py-1">{line}</code>
                <CopyButton text={line} />
              </div>
            ))}
            <p className="text-muted-foreground">{SUBCOMMANDS}</p>
            <p className="font-medium">AI 可调用的 13 个工具</p>
            <div className="flex flex-wrap gap-1.5">
              {TOOLS.map((t) => (
                <span key={t} className="rounded-full bg-muted px-2 py-0.5 font-mono">
                  {t}
                </span>
              ))}
            </div>
          </div>
        )}
      </details>
      <p className="text-xs text-muted-foreground">接口全程只读：不写数据库、不发起 LLM 调用、不输出各平台 API Key 等敏感配置。</p>
    </div>
  );
}
