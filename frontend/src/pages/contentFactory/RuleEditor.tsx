import { useEffect, useState } from 'react';
import { cfApi, type RulePack } from '../../api/contentFactory';
import { Modal } from '../../components/Modal';
import { btnGhost, btnPrimary, btnSecondary } from '../../components/ui';
import { limitRefusal, limitValue, MAX_LIMIT, splitEnumeration, STYLE_LIMITS } from '../../lib/contentCheck';
import { failureText, successText } from '../../lib/message';
import { offerFile } from '../../lib/savedFiles';
import { showMessage } from '../../stores/message';
import { field, pickOpenPath, pickSavePath } from './shared';

const PACK_FILTERS = [{ name: '规则包 JSON', extensions: ['json'] }];

/** The global rule pack: switches, limits and connect words; saved, reset, exported and imported. */
export function RuleEditor({ onClose }: { onClose: () => void }) {
  const [pack, setPack] = useState<RulePack | null>(null);
  // The connect words and the limits stay as typed until the pack leaves the editor.
  const [connectText, setConnectText] = useState('');
  const [limitText, setLimitText] = useState<Record<string, string>>({});
  const [dirty, setDirty] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [unfolded, setUnfolded] = useState<Set<string>>(new Set());

  const show = (p: RulePack) => {
    setPack(p);
    setConnectText((p.style?.connect_words ?? []).join('、'));
    setLimitText(Object.fromEntries(STYLE_LIMITS.map(([key]) => [key, String(p.style?.[key] ?? '')])));
    setDirty(false);
  };

  useEffect(() => {
    cfApi.getRulepack().then(show, (e: unknown) => showMessage(failureText(e, '规则加载失败: ')));
  }, []);

  const edit = (change: (p: RulePack) => void) => {
    setPack((old) => {
      if (!old) return old;
      const next = structuredClone(old);
      change(next);
      return next;
    });
    setDirty(true);
  };

  /** The pack as edited, or why a typed limit keeps it from leaving the editor. */
  const current = (): RulePack | string | null => {
    if (!pack) return null;
    const style: RulePack['style'] = { ...pack.style, connect_words: splitEnumeration(connectText) };
    for (const [key, label] of STYLE_LIMITS) {
      const n = limitValue(limitText[key] ?? '');
      if (n === null) return limitRefusal(label);
      style[key] = n;
    }
    return { ...pack, style };
  };

  async function save() {
    const p = current();
    if (!p) return;
    if (typeof p === 'string') {
      showMessage(failureText(p, '规则保存失败: '));
      return;
    }
    try {
      await cfApi.saveRulepack(p);
      show(p);
      showMessage(successText('规则已保存并生效，下次机检按新规则执行'));
    } catch (e) {
      showMessage(failureText(e, '规则保存失败: '));
    }
  }

  async function reset() {
    try {
      show(await cfApi.resetRulepack());
      showMessage(successText('已恢复官方内置规则'));
    } catch (e) {
      showMessage(failureText(e, '恢复失败: '));
    }
  }

  async function exportPack() {
    const p = current();
    if (!p) return;
    if (typeof p === 'string') {
      showMessage(failureText(p, '导出失败: '));
      return;
    }
    setExporting(true);
    try {
      const path = await pickSavePath('内容体检规则包.json', PACK_FILTERS);
      if (!path) return;
      await cfApi.rulepackExport(p, path);
      await offerFile(path, false);
      showMessage(successText(`已导出: ${path}`));
    } catch (e) {
      showMessage(failureText(e, '导出失败: '));
    } finally {
      setExporting(false);
    }
  }

  async function importPack() {
    try {
      const path = await pickOpenPath('选择规则包 JSON', PACK_FILTERS);
      if (!path) return;
      const p = await cfApi.rulepackImport(path);
      await cfApi.saveRulepack(p);
      show(p);
      showMessage(successText('规则包已导入并生效'));
    } catch (e) {
      showMessage(failureText(e, '导入失败: '));
    }
  }

  const toggleFold = (id: string) =>
    setUnfolded((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <Modal
      title={
        <span className="flex items-center gap-2">
          检查规则
          {dirty && <span className="rounded bg-warning/15 px-1.5 text-xs text-warning">未保存修改</span>}
        </span>
      }
      width={860}
      onClose={onClose}
      footer={
        <>
          <button type="button" className={btnGhost} title="清除自定义配置，恢复内置官方规则" onClick={() => void reset()}>
            恢复官方默认
          </button>
          <button type="button" className={btnSecondary} disabled={!pack || exporting} onClick={() => void exportPack()}>
            导出 JSON
          </button>
          <button type="button" className={btnSecondary} onClick={() => void importPack()}>
            导入 JSON
          </button>
          <button type="button" className={btnPrimary} disabled={!pack} onClick={() => void save()}>
            保存并生效
          </button>
        </>
      }
    >
      <p className="mb-3 text-xs text-muted-foreground">规则全局生效（不分项目）</p>
      {pack && (
        <div className="space-y-4 text-sm">
          {pack.groups.map((g, gi) => (
            <section key={g.id} className="rounded-md border border-border" data-testid="cf-rule-group">
              <div className="flex flex-wrap items-center gap-2 px-3 py-2">
                <button type="button" className="font-medium hover:underline" onClick={() => toggleFold(g.id)}>
                  {g.name}
                </button>
                <span className="text-muted-foreground">（{g.rules.length} 条）</span>
                <label className="ml-auto flex items-center gap-1">
                  <input
                    type="checkbox"
                    checked={g.enabled}
                    onChange={(e) => edit((p) => void (p.groups[gi].enabled = e.target.checked))}
                  />
                  整组启用
                </label>
              </div>
              {unfolded.has(g.id) && (
                <ul className="divide-y divide-border border-t border-border">
                  {g.rules.map((r, ri) => (
                    <li key={r.id} className="flex items-start gap-2 px-3 py-2">
                      <input
                        type="checkbox"
                        aria-label={r.id}
                        checked={r.enabled}
                        onChange={(e) => edit((p) => void (p.groups[gi].rules[ri].enabled = e.target.checked))}
                      />
                      <span className="rounded bg-muted px-1.5 text-xs">{r.severity}</span>
                      <span className="min-w-0 flex-1 break-words">
                        {r.desc}
                        <code className="ml-2 break-all text-xs text-muted-foreground">{r.pattern}</code>
                      </span>
                    </li>
                  ))}
                </ul>
              )}
            </section>
          ))}
          <section className="rounded-md border border-border px-3 py-2">
            <h4 className="mb-2 font-medium">承诺与绝对化断言</h4>
            <ul className="space-y-1">
              {pack.business_claims.map((c, ci) => (
                <li key={c.id}>
                  <label className="flex items-start gap-2">
                    <input
                      type="checkbox"
                      checked={c.enabled}
                      onChange={(e) => edit((p) => void (p.business_claims[ci].enabled = e.target.checked))}
                    />
                    <span className="break-words">{c.desc}</span>
                  </label>
                </li>
              ))}
            </ul>
          </section>
          <section className="rounded-md border border-border px-3 py-2">
            <div className="mb-2 flex items-center gap-3">
              <h4 className="font-medium">文风结构策略</h4>
              <label className="flex items-center gap-1">
                <input
                  type="checkbox"
                  checked={pack.style.enabled}
                  onChange={(e) => edit((p) => void (p.style.enabled = e.target.checked))}
                />
                启用
              </label>
            </div>
            <div className="grid grid-cols-2 gap-2 sm:grid-cols-3">
              {STYLE_LIMITS.map(([key, label]) => (
                <label key={key} className="text-xs text-muted-foreground">
                  {label}
                  <input
                    type="number"
                    min={0}
                    max={MAX_LIMIT}
                    step={1}
                    className={`${field} mt-1`}
                    aria-invalid={limitValue(limitText[key] ?? '') === null}
                    value={limitText[key] ?? ''}
                    onChange={(e) => {
                      const text = e.target.value;
                      setLimitText((t) => ({ ...t, [key]: text }));
                      setDirty(true);
                    }}
                  />
                </label>
              ))}
            </div>
            <div className="mt-3 flex flex-wrap gap-4">
              <label className="flex items-center gap-1">
                <input
                  type="checkbox"
                  checked={pack.style.prose_colon}
                  onChange={(e) => edit((p) => void (p.style.prose_colon = e.target.checked))}
                />
                冒号归零
              </label>
              <label className="flex items-center gap-1">
                <input
                  type="checkbox"
                  checked={pack.style.ordinal_run}
                  onChange={(e) => edit((p) => void (p.style.ordinal_run = e.target.checked))}
                />
                序数排比检测
              </label>
            </div>
            <label className="mt-3 block text-xs text-muted-foreground">
              模型高频连接词（顿号/逗号分隔）
              <textarea
                className={`${field} mt-1`}
                rows={2}
                value={connectText}
                onChange={(e) => {
                  setConnectText(e.target.value);
                  setDirty(true);
                }}
              />
            </label>
          </section>
        </div>
      )}
    </Modal>
  );
}
