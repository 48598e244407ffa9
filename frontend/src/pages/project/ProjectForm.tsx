import { useEffect, useId, useRef, useState } from 'react';
import { api } from '../../api/general';
import type { ProjectDetail, SiteVerification as Verification } from '../../api/types';
import { Modal } from '../../components/Modal';
import { SiteVerification } from '../../components/SiteVerification';
import { btnPrimary, btnSecondary } from '../../components/ui';
import { failureText, successText } from '../../lib/message';
import { projectName, splitList } from '../../lib/project';
import { useProjects } from '../../stores/project';
import { say } from './pageMessage';

const field = 'mt-1 w-full rounded-md border border-input bg-background px-2.5 py-1.5 text-sm';

/** What was typed into the form, kept when a refused save is followed by closing the dialog. */
export interface ProjectDraft {
  name: string;
  brandName: string;
  aliases: string;
  competitors: string;
  website: string;
  description: string;
  sites: Record<string, string>;
}

interface ProjectFormProps {
  /** The project being edited; null creates a new one. */
  project: ProjectDetail | null;
  competitorSites: Record<string, string>;
  /** Typed before and refused: the form opens with it instead of the stored values. */
  draft?: ProjectDraft | null;
  /** Closed without saving; `kept` is what was typed when the last save was refused. */
  onClose: (kept: ProjectDraft | null) => void;
  onSaved: () => void;
}

export function ProjectForm({ project, competitorSites, draft, onClose, onSaved }: ProjectFormProps) {
  const [name, setName] = useState(draft?.name ?? project?.name ?? '');
  const [brandName, setBrandName] = useState(draft?.brandName ?? project?.brandName ?? '');
  const [aliases, setAliases] = useState(draft?.aliases ?? (project?.aliases ?? []).join(', '));
  const [competitors, setCompetitors] = useState(draft?.competitors ?? (project?.competitors ?? []).join(', '));
  const [website, setWebsite] = useState(draft?.website ?? project?.website ?? '');
  const [description, setDescription] = useState(draft?.description ?? project?.description ?? '');
  const [sites, setSites] = useState<Record<string, string>>(draft?.sites ?? competitorSites);
  const [error, setError] = useState('');
  // A web site whose ownership is not proven yet: said beside its field, which is scrolled into view.
  const [siteRefusal, setSiteRefusal] = useState('');
  const siteBlock = useRef<HTMLDivElement>(null);
  const errorLine = useRef<HTMLParagraphElement>(null);
  const refusalId = useId();
  const [refused, setRefused] = useState(false);
  const [busy, setBusy] = useState(false);
  // A project made by an earlier attempt whose later steps failed: a retry updates it instead of making another.
  const [createdId, setCreatedId] = useState('');

  const competitorList = splitList(competitors);

  // A refusal shows where the form may be scrolled away from it.
  useEffect(() => {
    if (siteRefusal) siteBlock.current?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }, [siteRefusal]);
  useEffect(() => {
    if (error) errorLine.current?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }, [error]);

  /**
   * The domain of the typed web site when saving it needs an ownership proof that is missing: the
   * program asks for one whenever the domain differs from the stored one. Null when none is needed, or
   * when the address gives no domain (the save itself then says what is wrong with it).
   */
  async function unprovenDomain(site: string): Promise<string | null> {
    let typed: Verification;
    try {
      typed = await api.getSiteVerification(site);
    } catch {
      return null;
    }
    if (typed.verified || !typed.domain) return null;
    const stored = project?.website.trim() ?? '';
    const storedDomain = stored ? await api.getSiteVerification(stored).then((v) => v.domain, () => '') : '';
    return typed.domain === storedDomain ? null : typed.domain;
  }

  async function save() {
    setError('');
    setSiteRefusal('');
    if (!brandName.trim()) {
      setError('品牌名不能为空');
      return;
    }
    setBusy(true);
    const site = website.trim();
    const unproven = site ? await unprovenDomain(site) : null;
    if (unproven) {
      setSiteRefusal(
        failureText(`站点 ${unproven} 尚未通过所有权验证——请先完成下方「站点所有权验证」（生成验证文件 → 上传到站点根目录 → 我已上传，验证），再保存`),
      );
      setRefused(true);
      setBusy(false);
      return;
    }
    const finalName = projectName(name, brandName);
    const chosenSites: Record<string, string> = {};
    for (const c of competitorList) if (sites[c]?.trim()) chosenSites[c] = sites[c].trim();
    try {
      let id = project?.id ?? createdId;
      if (!id) {
        id = await api.createProject(finalName, brandName);
        setCreatedId(id);
      }
      await api.updateProject({
        projectId: id,
        name: finalName,
        brandName,
        aliases: splitList(aliases),
        competitors: competitorList,
        website: website.trim(),
        description: description.trim(),
      });
      // Nothing to store and nothing stored before: the sites call is skipped.
      if (Object.keys(chosenSites).length > 0 || Object.keys(competitorSites).length > 0) {
        await api.setCompetitorSites(id, chosenSites);
      }
      await useProjects.getState().load();
      if (project) {
        say(successText('品牌配置已保存。如品牌信息有调整，建议重新生成问题池。'));
        onSaved();
      } else {
        say(successText('项目已创建，可继续生成问题'));
        useProjects.getState().setActive(id);
        onSaved();
      }
    } catch (e) {
      setError(failureText(e));
      setRefused(true);
    } finally {
      setBusy(false);
    }
  }

  const close = () => onClose(refused ? { name, brandName, aliases, competitors, website, description, sites } : null);

  return (
    <Modal
      title={project ? '编辑项目' : '新建项目'}
      onClose={close}
      width={620}
      footer={
        <>
          <button type="button" className={btnSecondary} onClick={close}>
            取消
          </button>
          <button type="button" className={btnPrimary} disabled={busy} onClick={() => void save()}>
            {busy ? '保存中…' : '保存'}
          </button>
        </>
      }
    >
      <div className="space-y-3">
        <label className="block text-xs text-muted-foreground">
          项目名
          <input className={field} placeholder="如：云朵咖啡" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="block text-xs text-muted-foreground">
          品牌名 *
          <input className={field} value={brandName} onChange={(e) => setBrandName(e.target.value)} />
        </label>
        <label className="block text-xs text-muted-foreground">
          别名（逗号分隔）
          <input className={field} value={aliases} onChange={(e) => setAliases(e.target.value)} />
        </label>
        <label className="block text-xs text-muted-foreground">
          竞品（逗号分隔，1–5 个）
          <input className={field} value={competitors} onChange={(e) => setCompetitors(e.target.value)} />
        </label>
        {competitorList.map((c) => (
          <label key={c} className="block pl-3 text-xs text-muted-foreground">
            {c} · 竞品官网域名（选填）——填写后看板「信源地图」会对比官网被引率
            <input
              className={field}
              value={sites[c] ?? ''}
              onChange={(e) => setSites((s) => ({ ...s, [c]: e.target.value }))}
            />
          </label>
        ))}
        <div ref={siteBlock} className="space-y-2">
          <label className="block text-xs text-muted-foreground">
            官网（选填）
            <input
              className={field}
              placeholder="https://"
              value={website}
              aria-invalid={siteRefusal ? true : undefined}
              aria-describedby={siteRefusal ? refusalId : undefined}
              onChange={(e) => {
                setWebsite(e.target.value);
                setSiteRefusal('');
              }}
            />
          </label>
          {siteRefusal && (
            <p id={refusalId} role="alert" className="break-words text-sm text-destructive">
              {siteRefusal}
            </p>
          )}
          {website.trim() && (
            <div className={siteRefusal ? 'rounded-md ring-2 ring-destructive/50' : undefined}>
              <SiteVerification url={website} onVerified={() => setSiteRefusal('')} />
            </div>
          )}
        </div>
        <label className="block text-xs text-muted-foreground">
          业务描述（产品功能、特色、面向人群——AI 生成问题的质量取决于这段描述）
          <textarea className={`${field} min-h-[5rem]`} value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
        {error && (
          <p ref={errorLine} className="break-words text-sm text-destructive">
            {error}
          </p>
        )}
      </div>
    </Modal>
  );
}
