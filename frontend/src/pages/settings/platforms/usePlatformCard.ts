import { useEffect, useRef, useState } from 'react';
import { api } from '../../../api/general';
import type { ConnectionTestResult, PlatformCatalogEntry, ProviderConfig } from '../../../api/types';
import { useExpiring } from '../../../hooks/useExpiring';
import { errorText } from '../../../lib/bridge';
import { failureText } from '../../../lib/message';
import { chooseModel, modelToSave } from '../../../lib/settings';

export type CardBusy = '' | 'save' | 'test' | 'fetch' | 'auto';

export interface TestOutcome {
  ok: boolean;
  latencyMs: number;
  message: string;
}

export type TestRecorder = (provider: string, result: ConnectionTestResult | null, error: string) => void;

/**
 * One platform's form and its commands: save the key, fetch the model list, test the connection,
 * pause, clear (on a second click within three seconds).
 */
export function usePlatformCard(
  entry: PlatformCatalogEntry,
  config: ProviderConfig | undefined,
  reload: () => Promise<void>,
  onTested: TestRecorder,
) {
  const [open, setOpen] = useState(false);
  const [key, setKey] = useState('');
  const [baseUrl, setBaseUrl] = useState(config?.baseUrl ?? '');
  const [model, setModel] = useState(config?.model ?? '');
  const [models, setModels] = useState<string[]>([]);
  const [modelsNote, setModelsNote] = useState('');
  const [showList, setShowList] = useState(false);
  const [busy, setBusy] = useState<CardBusy>('');
  const [step, setStep] = useState('');
  const [error, setError] = useState('');
  const [test, setTest] = useState<TestOutcome | null>(null);
  const [saved, setSaved] = useExpiring(false, 5000);
  const [confirmClear, setConfirmClear] = useExpiring(false, 3000);

  // The address the key was last saved (and tested) with; a different one is tested again.
  const settledAddress = useRef(config?.baseUrl ?? '');
  // The fields start from the stored values once they arrive.
  const loadedFor = useRef('');
  useEffect(() => {
    const sig = `${config?.baseUrl ?? ''}|${config?.model ?? ''}`;
    if (!config || loadedFor.current === sig) return;
    loadedFor.current = sig;
    setBaseUrl(config.baseUrl ?? '');
    setModel(config.model ?? '');
    settledAddress.current = config.baseUrl ?? '';
  }, [config]);

  const addressToSave = () => baseUrl.trim() || config?.baseUrl || '';

  /** Saves the key; answers the model it saved, null when nothing was saved. */
  async function save(): Promise<string | null> {
    setError('');
    if (!key.trim() && !config?.hasKey) {
      setError(failureText('请先输入 API Key'));
      return null;
    }
    try {
      const savedModel = modelToSave(model, config, entry);
      const address = addressToSave();
      await api.setProviderKey(entry.id, key, savedModel, address);
      settledAddress.current = address;
      setKey('');
      setSaved(true);
      await reload();
      return savedModel;
    } catch (e) {
      setError(failureText(e));
      return null;
    }
  }

  // `current` is the model in force (the one just saved); the fetched list only fills an empty choice.
  async function fetchModels(typedKey: string | null, current = model.trim() || config?.model || ''): Promise<string> {
    try {
      const ids = await api.discoverModels(entry.id, typedKey, baseUrl.trim() || null);
      const list = Array.isArray(ids) ? ids : [];
      setModels(list);
      const now = new Date();
      setModelsNote(`已拉取 ${list.length} 个模型（${now.toLocaleTimeString('zh-CN', { hour12: false })} 更新），点 ▾ 下拉全量选择，也可手填`);
      const next = chooseModel(current, list, entry.defaultModel);
      setModel(next);
      return next;
    } catch (e) {
      setModelsNote(`拉取未成功：${errorText(e)}（已保留原列表，也可手填）`);
      return current;
    }
  }

  async function runTest(typedKey: string | null, modelName: string) {
    setError('');
    try {
      const r = await api.testProviderConnection(entry.id, typedKey, modelName, baseUrl.trim() || null);
      setTest(r);
      onTested(entry.id, r, '');
      if (!r.ok) setOpen(true);
    } catch (e) {
      const message = errorText(e);
      setTest({ ok: false, latencyMs: 0, message });
      onTested(entry.id, null, message);
      setOpen(true);
    }
    await reload();
  }

  // The button commands hold the card busy under their name until done.
  const busyWith = (name: CardBusy, work: () => Promise<unknown>) => async () => {
    setBusy(name);
    await work();
    setBusy('');
  };

  // A newly typed key (or a key with a new address) is saved, then the model list is fetched and the
  // connection tested.
  async function check() {
    setBusy('auto');
    setStep(key.trim() ? '⏳ 检测到新 Key：保存中…' : '⏳ 接口地址已更改：保存中…');
    const savedModel = await save();
    if (savedModel !== null) {
      setStep('⏳ 已保存：拉取模型列表…');
      // The test uses the model that was saved, never one picked from the fetched list behind its back.
      const chosen = await fetchModels(null, savedModel);
      const modelName = savedModel || chosen || entry.defaultModel;
      if (modelName) {
        setStep(`⏳ 已保存：测试 ${modelName} 连接…`);
        await runTest(null, modelName);
      }
    }
    setStep('');
    setBusy('');
  }

  // A key is tested only once its address is settled: moving on to the address field waits for that
  // field to be left, so the key never goes to the default host the user is about to replace.
  function onKeyBlur(toAddress: boolean) {
    if (!key.trim() || busy) return;
    if (toAddress) {
      setStep('⏳ 填好接口地址后（离开该栏或点「保存」）自动保存并检测');
      return;
    }
    void check();
  }

  // Leaving the address field settles it: a waiting key is checked, and a changed address is tested again.
  function onAddressBlur() {
    if (busy) return;
    if (key.trim() || (config?.hasKey && addressToSave() !== settledAddress.current)) void check();
  }

  // "保存" settles both fields too: a new key or a changed address is tested after the save.
  async function onSave() {
    if (busy) return;
    if (key.trim() || (config?.hasKey && addressToSave() !== settledAddress.current)) return check();
    setBusy('save');
    await save();
    setBusy('');
  }

  async function togglePause() {
    if (!config) return;
    try {
      await api.setProviderPaused(entry.id, !config.paused);
      setError('');
      await reload();
    } catch (e) {
      setError(failureText(e));
    }
  }

  async function clear() {
    if (!confirmClear) {
      setConfirmClear(true);
      return;
    }
    setConfirmClear(false);
    try {
      await api.clearProviderConfig(entry.id);
      setError('');
      setTest(null);
      setModel('');
      setBaseUrl('');
      loadedFor.current = '';
      await reload();
    } catch (e) {
      setError(failureText(e));
    }
  }

  return {
    open,
    setOpen,
    key,
    setKey,
    baseUrl,
    setBaseUrl,
    model,
    setModel,
    models,
    modelsNote,
    showList,
    setShowList,
    busy,
    step,
    error,
    test,
    saved,
    confirmClear,
    onSave,
    onFetch: busyWith('fetch', () => fetchModels(key.trim() || null)),
    onTest: busyWith('test', () => runTest(key.trim() || null, model.trim() || config?.model || '')),
    onKeyBlur,
    onAddressBlur,
    togglePause,
    clear,
  };
}
