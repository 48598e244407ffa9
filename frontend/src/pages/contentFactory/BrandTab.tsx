import { useEffect, useState, type ReactNode } from 'react';
import { cfApi, type BrandProfile, type ConceptCard, type InternalLink, type Material } from '../../api/contentFactory';
import { ReadFailure } from '../../components/ReadFailure';
import { SectionCard } from '../../components/SectionCard';
import { btnGhost, btnPrimary } from '../../components/ui';
import { useRead, type Read } from '../../hooks/useRead';
import { splitEnumeration } from '../../lib/contentCheck';
import { failureText, successText, warningText } from '../../lib/message';
import { showMessage } from '../../stores/message';
import { field } from './shared';

interface ProfileForm {
  name: string;
  platforms: string;
  product_boundary: string;
  disclaimer: string;
  pricing: string;
  free_tier: string;
  forbidden_phrases: string;
}

const EMPTY_FORM: ProfileForm = {
  name: '',
  platforms: '',
  product_boundary: '',
  disclaimer: '',
  pricing: '',
  free_tier: '',
  forbidden_phrases: '',
};

const toForm = (p: BrandProfile | null): ProfileForm =>
  p
    ? {
        name: p.name ?? '',
        platforms: (p.platforms ?? []).join('、'),
        product_boundary: p.product_boundary ?? '',
        disclaimer: p.disclaimer ?? '',
        pricing: p.pricing ?? '',
        free_tier: p.free_tier ?? '',
        forbidden_phrases: (p.forbidden_phrases ?? []).join('、'),
      }
    : EMPTY_FORM;

const fromForm = (f: ProfileForm): BrandProfile => ({
  name: f.name,
  product_boundary: f.product_boundary,
  disclaimer: f.disclaimer,
  pricing: f.pricing,
  free_tier: f.free_tier,
  platforms: splitEnumeration(f.platforms),
  forbidden_phrases: splitEnumeration(f.forbidden_phrases),
});

const PROFILE_FIELDS: { key: keyof ProfileForm; label: string; multiline?: boolean }[] = [
  { key: 'name', label: '品牌名' },
  { key: 'platforms', label: '覆盖平台（顿号分隔）' },
  { key: 'product_boundary', label: '产品边界（做什么、不做什么）', multiline: true },
  { key: 'disclaimer', label: '口径说明（固定句式，文末附上）', multiline: true },
  { key: 'pricing', label: '定价口径' },
  { key: 'free_tier', label: '免费版能力' },
  { key: 'forbidden_phrases', label: '禁止出现的表述（顿号分隔）' },
];

const list = <T,>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);

/** A failed read of one store, shown in its own section with a retry; the others are unaffected. */
function failureOf(read: Pick<Read<unknown>, 'error' | 'reload'>, lead: string): ReactNode {
  return read.error ? <ReadFailure className="mb-2 text-sm" lead={lead} error={read.error} onRetry={() => void read.reload()} /> : null;
}

/** The project's brand pack: profile, internal links, materials and concept cards. */
export function BrandTab({ projectId }: { projectId: string }) {
  const [form, setForm] = useState<ProfileForm>(EMPTY_FORM);
  // Wrapped, so a project without a stored profile (null) is told apart from one not read yet.
  const profile = useRead(projectId ? async () => ({ stored: await cfApi.getBrandProfile(projectId) }) : null, projectId);
  const links = useRead(projectId ? async () => list(await cfApi.listInternalLinks(projectId)) : null, projectId);
  const materials = useRead(projectId ? async () => list(await cfApi.listMaterials(projectId)) : null, projectId);
  const cards = useRead(projectId ? async () => list(await cfApi.listConceptCards(projectId)) : null, projectId);

  useEffect(() => {
    if (profile.data) setForm(toForm(profile.data.stored));
  }, [profile.data]);

  if (!projectId) {
    return <p className="py-10 text-center text-sm text-muted-foreground">先在「项目」页选择项目，品牌资料按项目分开存。</p>;
  }

  async function saveProfile() {
    try {
      await cfApi.saveBrandProfile(projectId, fromForm(form));
      showMessage(successText('品牌资料包已保存'));
    } catch (e) {
      showMessage(failureText(e, '保存失败: '));
    }
  }

  // One add or delete, then the list it changed read again.
  async function change(call: () => Promise<unknown>, done: string | null, failLead: string, reload: () => Promise<void>) {
    try {
      await call();
      if (done) showMessage(successText(done));
    } catch (e) {
      showMessage(failureText(e, failLead));
      return;
    }
    await reload();
  }

  return (
    <div className="space-y-4">
      <SectionCard
        title="品牌资料包"
        subtitle="机检的品牌口径与将来的内容生成共用这份资料：产品边界、口径说明、定价、禁用表述都要与对外口径一致。"
      >
        {failureOf(profile, '资料包读取失败（读到之前不能保存，以免覆盖已存内容）：')}
        <div className="grid gap-3 sm:grid-cols-2">
          {PROFILE_FIELDS.map(({ key, label, multiline }) => (
            <label key={key} className={`text-xs text-muted-foreground ${multiline ? 'sm:col-span-2' : ''}`}>
              {label}
              {multiline ? (
                <textarea
                  className={`${field} mt-1`}
                  rows={2}
                  value={form[key]}
                  onChange={(e) => setForm({ ...form, [key]: e.target.value })}
                />
              ) : (
                <input
                  className={`${field} mt-1`}
                  value={form[key]}
                  onChange={(e) => setForm({ ...form, [key]: e.target.value })}
                />
              )}
            </label>
          ))}
        </div>
        <button type="button" className={`${btnPrimary} mt-3`} disabled={profile.data === null} onClick={() => void saveProfile()}>
          保存资料包
        </button>
      </SectionCard>
      <LinkSection
        links={links.data ?? []}
        failure={failureOf(links, '内链读取失败：')}
        onAdd={(link) => change(() => cfApi.addInternalLink(projectId, link), '内链已添加', '添加失败: ', links.reload)}
        onDelete={(path) => change(() => cfApi.deleteInternalLink(projectId, path), null, '删除失败: ', links.reload)}
      />
      <MaterialSection
        materials={materials.data ?? []}
        failure={failureOf(materials, '素材读取失败：')}
        onAdd={(m) =>
          change(() => cfApi.addMaterial(projectId, m.content, m.source, m.verified), '素材已添加', '添加失败: ', materials.reload)
        }
        onDelete={(content) => change(() => cfApi.deleteMaterial(projectId, content), null, '删除失败: ', materials.reload)}
      />
      <CardSection
        cards={cards.data ?? []}
        failure={failureOf(cards, '概念卡读取失败：')}
        onSave={(c) => change(() => cfApi.upsertConceptCard(projectId, c.term, c.definition), '概念卡已保存', '保存失败: ', cards.reload)}
        onDelete={(term) => change(() => cfApi.deleteConceptCard(projectId, term), null, '删除失败: ', cards.reload)}
      />
    </div>
  );
}

function Row({ children, onDelete }: { children: ReactNode; onDelete: () => void }) {
  return (
    <li className="flex items-start gap-2 py-1.5">
      <div className="min-w-0 flex-1 break-words">{children}</div>
      <button type="button" className={btnGhost} onClick={onDelete}>
        删除
      </button>
    </li>
  );
}

function LinkSection({
  links,
  failure,
  onAdd,
  onDelete,
}: {
  links: InternalLink[];
  failure: ReactNode;
  onAdd: (link: InternalLink) => Promise<void>;
  onDelete: (path: string) => Promise<void>;
}) {
  const [title, setTitle] = useState('');
  const [path, setPath] = useState('');
  const [kind, setKind] = useState<'blog' | 'learn'>('blog');
  async function add() {
    const link = { title: title.trim(), path: path.trim(), kind };
    if (!link.title || !link.path) {
      showMessage(warningText('标题和路径都要填'));
      return;
    }
    await onAdd(link);
    setTitle('');
    setPath('');
  }
  return (
    <SectionCard title="内链库（站内已有文章与词条）">
      <div className="flex flex-wrap gap-2">
        <input className={`${field} flex-1`} aria-label="内链标题" placeholder="标题" value={title} onChange={(e) => setTitle(e.target.value)} />
        <input className={`${field} flex-1`} aria-label="内链路径" placeholder="/blog/xxx 路径" value={path} onChange={(e) => setPath(e.target.value)} />
        <select className={`${field} w-auto`} aria-label="内链类型" value={kind} onChange={(e) => setKind(e.target.value as 'blog' | 'learn')}>
          <option value="blog">blog</option>
          <option value="learn">learn</option>
        </select>
        <button type="button" className={btnPrimary} onClick={() => void add()}>
          添加
        </button>
      </div>
      {failure}
      <ul className="mt-2 divide-y divide-border text-sm">
        {links.map((l) => (
          <Row key={l.path} onDelete={() => void onDelete(l.path)}>
            <span className="font-medium">{l.title}</span>
            <span className="ml-2 text-muted-foreground">{l.path}</span>
            <span className="ml-2 rounded bg-muted px-1.5 text-xs">{l.kind}</span>
          </Row>
        ))}
      </ul>
    </SectionCard>
  );
}

function MaterialSection({
  materials,
  failure,
  onAdd,
  onDelete,
}: {
  materials: Material[];
  failure: ReactNode;
  onAdd: (m: Material) => Promise<void>;
  onDelete: (content: string) => Promise<void>;
}) {
  const [content, setContent] = useState('');
  const [source, setSource] = useState('');
  const [verified, setVerified] = useState(true);
  async function add() {
    const m = { content: content.trim(), source: source.trim(), verified };
    if (!m.content) {
      showMessage(warningText('素材内容不能为空'));
      return;
    }
    await onAdd(m);
    setContent('');
    setSource('');
    setVerified(true);
  }
  return (
    <SectionCard title="素材库（真实数据片段与亲历事件）">
      <div className="space-y-2">
        <textarea
          className={field}
          rows={2}
          aria-label="素材内容"
          placeholder="素材内容（真实数据片段、亲历事件等）"
          value={content}
          onChange={(e) => setContent(e.target.value)}
        />
        <div className="flex flex-wrap items-center gap-2">
          <input className={`${field} flex-1`} aria-label="素材来源" placeholder="来源（监测/客户/实测）" value={source} onChange={(e) => setSource(e.target.value)} />
          <label className="flex items-center gap-1 text-sm">
            <input type="checkbox" checked={verified} onChange={(e) => setVerified(e.target.checked)} />
            已验证真实数据
          </label>
          <button type="button" className={btnPrimary} onClick={() => void add()}>
            添加
          </button>
        </div>
      </div>
      {failure}
      <ul className="mt-2 divide-y divide-border text-sm">
        {materials.map((m) => (
          <Row key={m.content} onDelete={() => void onDelete(m.content)}>
            <span className={`mr-2 rounded px-1.5 text-xs ${m.verified ? 'bg-success/10 text-success' : 'bg-muted'}`}>
              {m.verified ? '已验证' : '未验证'}
            </span>
            {m.content}
            {m.source && <span className="ml-2 text-xs text-muted-foreground">{m.source}</span>}
          </Row>
        ))}
      </ul>
    </SectionCard>
  );
}

function CardSection({
  cards,
  failure,
  onSave,
  onDelete,
}: {
  cards: ConceptCard[];
  failure: ReactNode;
  onSave: (c: ConceptCard) => Promise<void>;
  onDelete: (term: string) => Promise<void>;
}) {
  const [term, setTerm] = useState('');
  const [definition, setDefinition] = useState('');
  async function save() {
    const c = { term: term.trim(), definition: definition.trim() };
    if (!c.term || !c.definition) {
      showMessage(warningText('术语和解释都要填'));
      return;
    }
    await onSave(c);
    setTerm('');
    setDefinition('');
  }
  return (
    <SectionCard title="概念卡（GEO 术语标准口径）">
      <div className="flex flex-wrap gap-2">
        <input className={`${field} w-48`} aria-label="术语" placeholder="术语" value={term} onChange={(e) => setTerm(e.target.value)} />
        <input
          className={`${field} flex-1`}
          aria-label="标准解释"
          placeholder="标准解释（一句话）"
          value={definition}
          onChange={(e) => setDefinition(e.target.value)}
        />
        <button type="button" className={btnPrimary} onClick={() => void save()}>
          保存
        </button>
      </div>
      {failure}
      <ul className="mt-2 divide-y divide-border text-sm">
        {cards.map((c) => (
          <Row key={c.term} onDelete={() => void onDelete(c.term)}>
            <span className="font-medium">{c.term}</span>：{c.definition}
          </Row>
        ))}
      </ul>
    </SectionCard>
  );
}
