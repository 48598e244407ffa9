import { useEffect, useState, type ChangeEvent, type ReactNode } from 'react';
import { api } from '../../api/general';
import { useUpdateSource } from '../../hooks/useUpdateSource';
import type { UpdateCheckResult, UpdateConfig, UpdateDownloadProgress } from '../../api/types';
import { AppearanceSection } from '../../components/AppearanceSection';
import { InfoTip } from '../../components/InfoTip';
import { MessageLine } from '../../components/MessageLine';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, btnSecondary } from '../../components/ui';
import { useBusyTask } from '../../hooks/useBusyTask';
import { useFlash } from '../../hooks/useFlash';
import { useRead, type Read } from '../../hooks/useRead';
import { isBrowserTab, listen } from '../../lib/bridge';
import { formatMegabytes, formatMonthDayTime } from '../../lib/format';
import { failureText, successText } from '../../lib/message';

const input = 'w-full rounded-md border border-input bg-background px-2.5 py-1.5 text-sm';

export function Switch({
  label,
  tip,
  checked,
  disabled,
  onChange,
}: {
  label: ReactNode;
  tip?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="flex items-center justify-between gap-3 py-1.5 text-sm">
      <span className="flex items-center gap-1.5">
        {label}
        {tip && <InfoTip text={tip} />}
      </span>
      <input
        type="checkbox"
        role="switch"
        className="h-4 w-8 cursor-pointer accent-primary"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
    </label>
  );
}

export function GeneralTab() {
  return (
    <div className="space-y-4">
      <AppearanceSection />
      <PrefsSection />
      <UpdateSection />
      <SmtpSection />
      <WebhookSection />
      <WhiteLabelSection />
    </div>
  );
}

function PrefsSection() {
  // A browser tab has no window to hide and no login to start with.
  const desktop = !isBrowserTab();
  const [prefs, setPrefs] = useState({ close_to_tray: true, notifications_enabled: true });
  const [autostart, setAutostart] = useState(false);
  const [msg, setMsg, succeeded] = useFlash();
  // Until the stored values are read the switches show nothing true and take no clicks.
  const stored = useRead(async () => (await api.getAppPrefs()) ?? {}, '');
  const startAtLogin = useRead(desktop ? api.autostartIsEnabled : null, '');
  useEffect(() => {
    const p = stored.data;
    if (p) setPrefs({ close_to_tray: p.close_to_tray !== false, notifications_enabled: p.notifications_enabled !== false });
  }, [stored.data]);
  useEffect(() => {
    if (startAtLogin.data !== null) setAutostart(startAtLogin.data === true);
  }, [startAtLogin.data]);

  async function setPref(key: 'close_to_tray' | 'notifications_enabled', on: boolean) {
    const before = prefs[key];
    setPrefs((p) => ({ ...p, [key]: on }));
    try {
      await api.setAppPref(key, on);
      succeeded();
    } catch (e) {
      setPrefs((p) => ({ ...p, [key]: before }));
      setMsg(failureText(e));
    }
  }

  async function setAuto(on: boolean) {
    const before = autostart;
    setAutostart(on);
    try {
      await (on ? api.autostartEnable() : api.autostartDisable());
      succeeded();
    } catch (e) {
      setAutostart(before);
      setMsg(failureText(e));
    }
  }

  return (
    <SectionCard title="通用">
      {desktop && (
        <Switch
          label="关闭时最小化到托盘"
          tip="点击窗口关闭按钮时隐藏到系统托盘而非退出（推荐，保证定时自动化任务可触发）。彻底退出请用托盘右键菜单的「退出」。"
          checked={prefs.close_to_tray}
          disabled={!stored.data}
          onChange={(on) => void setPref('close_to_tray', on)}
        />
      )}
      <Switch
        label="系统通知"
        tip="预警类事件（负面表述、预算超限、官网分数下降）通过 Windows 系统通知提醒。"
        checked={prefs.notifications_enabled}
        disabled={!stored.data}
        onChange={(on) => void setPref('notifications_enabled', on)}
      />
      {desktop && (
        <Switch
          label="开机自动启动"
          tip="开机后自动启动Veltora（常驻托盘），保证定时自动化任务可靠触发。"
          checked={autostart}
          disabled={startAtLogin.data === null}
          onChange={(on) => void setAuto(on)}
        />
      )}
      {stored.error && <ReadFailure className="mt-1 text-xs" lead="偏好读取失败：" error={stored.error} onRetry={() => void stored.reload()} />}
      {startAtLogin.error && (
        <ReadFailure className="mt-1 text-xs" lead="开机启动状态读取失败：" error={startAtLogin.error} onRetry={() => void startAtLogin.reload()} />
      )}
      <MessageLine msg={msg} />
    </SectionCard>
  );
}

function UpdateSection() {
  const [version, setVersion] = useState('');
  const [config, setConfig] = useState<UpdateConfig | null>(null);
  const [update, setUpdate] = useState<UpdateCheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [download, setDownload] = useState<{ percent: number; path: string } | null>(null);
  const [msg, setMsg, succeeded] = useFlash();
  // A build without an update source can neither check nor download: it says so instead.
  const noSource = useUpdateSource() === false;

  useEffect(() => {
    api.appVersion().then(setVersion, () => api.getDiagInfo().then((d) => setVersion(d.version), () => undefined));
    api.getUpdateConfig().then(setConfig, () => undefined);
  }, []);

  useEffect(() => {
    if (!download || download.path) return;
    return listen<UpdateDownloadProgress>('update-download-progress', (p) => {
      if (typeof p.percentage === 'number') {
        const pct = Math.floor(p.percentage);
        setDownload((d) => (d && !d.path ? { ...d, percent: pct } : d));
      }
    });
  }, [download]);

  async function check() {
    setChecking(true);
    setMsg('');
    try {
      const r = await api.checkForUpdate();
      if (r?.has_update) setUpdate(r);
      else {
        setUpdate(null);
        setMsg(successText('已是最新版本'));
      }
      api.getUpdateConfig().then(setConfig, () => undefined);
    } catch (e) {
      setMsg(failureText(e));
    } finally {
      setChecking(false);
    }
  }

  async function toggleAuto(on: boolean) {
    if (!config) return;
    const next = { ...config, auto_check_on_startup: on };
    try {
      await api.setUpdateConfig(next);
      setConfig(next);
      succeeded();
    } catch (e) {
      setMsg(failureText(e));
    }
  }

  async function startDownload() {
    if (!update) return;
    setDownload({ percent: 0, path: '' });
    try {
      const path = await api.downloadUpdate(update.download_url, update.checksum);
      setDownload({ percent: 100, path });
      succeeded();
    } catch (e) {
      setDownload(null);
      setMsg(failureText(e));
    }
  }

  return (
    <SectionCard title="软件更新" subtitle={`当前 v${version}`}>
      <div className="flex flex-wrap items-center gap-3 text-sm">
        <button type="button" className={btnSecondary} disabled={checking || noSource} onClick={() => void check()}>
          {checking ? '检查中…' : '检查更新'}
        </button>
        <label className="flex items-center gap-1.5">
          <input
            type="checkbox"
            className="h-4 w-4 accent-primary"
            disabled={!config || noSource}
            checked={config?.auto_check_on_startup ?? false}
            onChange={(e) => void toggleAuto(e.target.checked)}
          />
          启动时自动检查
        </label>
        {config?.last_check_time ? (
          <span className="text-xs text-faint">上次检查：{formatMonthDayTime(config.last_check_time)}</span>
        ) : null}
      </div>
      {update && (
        <div className="mt-3 rounded-lg border border-primary/30 bg-primary/5 p-3 text-sm">
          <p className="font-medium">发现新版本 v{update.latest_version}</p>
          <p className="text-xs text-muted-foreground">
            {update.file_size > 0 ? `${formatMegabytes(update.file_size)} MB` : ''}
            {update.mandatory ? ' · 重要更新' : ''}
          </p>
          <div className="mt-2 flex flex-wrap gap-2">
            {download?.path ? (
              <button
                type="button"
                className={btnPrimary}
                onClick={() => api.installUpdate(download.path).then(() => succeeded(), (e) => setMsg(failureText(e)))}
              >
                安装并重启
              </button>
            ) : (
              <button type="button" className={btnPrimary} disabled={!!download} onClick={() => void startDownload()}>
                {download ? `下载中 ${download.percent}%` : '下载更新'}
              </button>
            )}
            <button
              type="button"
              className={btnSecondary}
              onClick={() =>
                api.skipVersion(update.latest_version).then(
                  () => {
                    setUpdate(null);
                    succeeded();
                  },
                  (e) => setMsg(failureText(e)),
                )
              }
            >
              跳过此版本
            </button>
          </div>
        </div>
      )}
      <p className="mt-2 text-xs text-faint">
        {noSource
          ? '本版本没有配置更新服务器：不会联网检查或下载新版本。升级请从获取本软件的渠道下载新的安装包后安装。'
          : '新版本会在启动后自动提示，一键下载安装即可完成升级。'}
      </p>
      <MessageLine msg={msg} />
    </SectionCard>
  );
}

function SmtpSection() {
  const [form, setForm] = useState({ host: '', port: '465', user: '', pass: '', reportTo: '' });
  const [msg, setMsg] = useFlash();
  const { busy, run } = useBusyTask<'save'>(setMsg);
  // Saving an unread form would store empty fields over the real ones: it waits for the read.
  const stored = useRead(api.getSmtpSettings, '');
  useEffect(() => {
    const s = stored.data;
    if (s) setForm((f) => ({ ...f, host: s.host ?? '', port: String(s.port ?? 465), user: s.user ?? '', reportTo: s.reportTo ?? '' }));
  }, [stored.data]);
  const set = (k: keyof typeof form) => (e: ChangeEvent<HTMLInputElement>) => setForm((f) => ({ ...f, [k]: e.target.value }));
  return (
    <SectionCard title="报告邮件（自动发送）" subtitle="配置 SMTP 后，自动化定时报告跑完会自动发到指定邮箱（报告任务的最后一环）。">
      <div className="grid gap-3 sm:grid-cols-2">
        <label className="text-xs text-muted-foreground">
          SMTP 服务器
          <input className={input} value={form.host} onChange={set('host')} />
        </label>
        <label className="text-xs text-muted-foreground">
          端口
          <input className={input} type="number" value={form.port} onChange={set('port')} />
        </label>
        <label className="text-xs text-muted-foreground">
          邮箱账号
          <input className={input} value={form.user} onChange={set('user')} />
        </label>
        <label className="text-xs text-muted-foreground">
          授权码
          <input className={input} type="password" autoComplete="off" placeholder="留空=不修改" value={form.pass} onChange={set('pass')} />
        </label>
        <label className="text-xs text-muted-foreground sm:col-span-2">
          收件邮箱
          <input className={input} placeholder="报告自动发送到此邮箱" value={form.reportTo} onChange={set('reportTo')} />
        </label>
      </div>
      <button
        type="button"
        className={`${btnPrimary} mt-3`}
        disabled={!!busy || !stored.data}
        onClick={() =>
          void run('save', async () => {
            const port = Math.trunc(Number(form.port));
            await api.setSmtpSettings({
              host: form.host,
              port: Number.isFinite(port) ? port : 465,
              user: form.user,
              pass: form.pass,
              reportTo: form.reportTo,
            });
            setForm((f) => ({ ...f, pass: '' }));
            return successText('SMTP 已保存，报告自动发送将生效');
          })
        }
      >
        保存 SMTP 设置
      </button>
      {stored.error && <SettingsReadFailure read={stored} />}
      <MessageLine msg={msg} />
    </SectionCard>
  );
}

function WebhookSection() {
  const [url, setUrl] = useState('');
  const [enabled, setEnabled] = useState(true);
  const [msg, setMsg] = useFlash();
  const { busy: sending, run } = useBusyTask<'test'>(setMsg);
  const stored = useRead(api.getWebhookSettings, '');
  useEffect(() => {
    const w = stored.data;
    if (!w) return;
    setUrl(w.url ?? '');
    setEnabled(w.enabled !== false);
  }, [stored.data]);
  return (
    <SectionCard title="企业 IM 推送（企微/钉钉/飞书）" subtitle="配置群机器人 webhook 后，预警（负面/预算超限/分数下降）自动推到工作群。">
      <div className="flex flex-wrap items-center gap-2">
        <input
          className={`${input} min-w-[16rem] flex-1`}
          aria-label="webhook 地址"
          placeholder="https://"
          value={url}
          onChange={(e) => setUrl(e.target.value)}
        />
        <label className="flex items-center gap-1.5 text-sm">
          <input type="checkbox" className="h-4 w-4 accent-primary" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} />
          启用
        </label>
        <button
          type="button"
          className={btnPrimary}
          disabled={!stored.data}
          onClick={() =>
            api.setWebhookSettings(url, enabled).then(
              () => setMsg(successText('webhook 已保存')),
              (e) => setMsg(failureText(e)),
            )
          }
        >
          保存
        </button>
        <button
          type="button"
          className={btnSecondary}
          disabled={!!sending}
          onClick={() =>
            void run('test', async () => {
              await api.testWebhook();
              return successText('测试消息已发送，请到群里查收');
            })
          }
        >
          {sending ? '发送中…' : '发测试消息'}
        </button>
      </div>
      <p className="mt-2 text-xs text-faint">企业微信、钉钉、飞书的群机器人按地址自动识别，无需选择类型。</p>
      {stored.error && <SettingsReadFailure read={stored} />}
      <MessageLine msg={msg} />
    </SectionCard>
  );
}

function WhiteLabelSection() {
  const [name, setName] = useState('');
  const [footer, setFooter] = useState('');
  const [msg, setMsg] = useFlash();
  const stored = useRead(api.getWhiteLabelSettings, '');
  useEffect(() => {
    const w = stored.data;
    if (!w) return;
    setName(w.name ?? '');
    setFooter(w.footer ?? '');
  }, [stored.data]);
  return (
    <SectionCard title="白标设置（Agency 模式）" subtitle="自定义导出报告中的品牌名称和页脚——agency 给自己客户出报告时用自己的品牌。">
      <div className="grid gap-3 sm:grid-cols-2">
        <label className="text-xs text-muted-foreground">
          品牌名称
          <input className={input} placeholder="默认：Veltora" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="text-xs text-muted-foreground">
          页脚
          <input className={input} placeholder="默认：数据全部来自本机…" value={footer} onChange={(e) => setFooter(e.target.value)} />
        </label>
      </div>
      <button
        type="button"
        className={`${btnPrimary} mt-3`}
        disabled={!stored.data}
        onClick={() =>
          api.setWhiteLabelSettings(name, footer).then(
            () => setMsg(successText('白标设置已保存，下次导出报告生效')),
            (e) => setMsg(failureText(e)),
          )
        }
      >
        保存
      </button>
      {stored.error && <SettingsReadFailure read={stored} />}
      <MessageLine msg={msg} />
    </SectionCard>
  );
}

/** A settings form that could not be read: it stays unsaved until a retry reads it. */
function SettingsReadFailure({ read }: { read: Pick<Read<unknown>, 'error' | 'reload'> }) {
  return <ReadFailure className="mt-2 text-xs" lead="当前设置读取失败，读到之前不能保存：" error={read.error} onRetry={() => void read.reload()} />;
}
