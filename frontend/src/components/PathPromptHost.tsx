import { useEffect, useRef, useState } from 'react';
import { errorText, uploadFile } from '../lib/bridge';
import { pathPromptError, pathPromptHint } from '../lib/pathPrompt';
import { usePathPrompt } from '../stores/pathPrompt';
import { Modal } from './Modal';
import { btnPrimary, btnSecondary } from './ui';

/** The global slot of the browser tab's stand-in for the open and save dialogs. */
export function PathPromptHost() {
  const request = usePathPrompt((s) => s.request);
  const answer = usePathPrompt((s) => s.answer);
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [uploading, setUploading] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    setText(request?.defaultPath ?? '');
    setError('');
  }, [request]);

  useEffect(() => {
    if (!request) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') answer(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [request, answer]);

  if (!request) return null;
  // A file of the browser's own choosing goes up to the program, which hands on the path of its stored copy.
  const upload = async (file: File | undefined) => {
    if (!file) return;
    setUploading(true);
    setError('');
    try {
      answer(await uploadFile(file));
    } catch (e) {
      setError(`上传失败：${errorText(e)}`);
    } finally {
      setUploading(false);
    }
  };
  const submit = () => {
    const problem = pathPromptError(request.kind, text);
    if (problem) setError(problem);
    else answer(text.trim());
  };
  return (
    <Modal
      z={90}
      width={520}
      title={request.title}
      onClose={() => answer(null)}
      footer={
        <>
          <button type="button" className={btnSecondary} onClick={() => answer(null)}>
            取消
          </button>
          <button type="button" className={btnPrimary} onClick={submit}>
            {request.kind === 'open' ? '打开' : '保存'}
          </button>
        </>
      }
    >
      <p className="mb-2 text-muted-foreground">{pathPromptHint(request.kind)}</p>
      <input
        aria-label="文件路径"
        autoFocus
        className="w-full rounded-md border border-input bg-background px-2.5 py-1.5 font-mono text-sm"
        value={text}
        placeholder="/home/…"
        onChange={(e) => {
          setText(e.target.value);
          setError('');
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') submit();
        }}
      />
      {request.filters.length > 0 && (
        <p className="mt-2 text-xs text-muted-foreground">文件类型：{request.filters.join('；')}</p>
      )}
      {request.kind === 'open' && (
        <div className="mt-3 flex items-center gap-2 text-xs text-muted-foreground">
          <span>也可以</span>
          <button type="button" className={btnSecondary} disabled={uploading} onClick={() => fileInput.current?.click()}>
            {uploading ? '上传中…' : '从浏览器上传文件…'}
          </button>
          <input
            ref={fileInput}
            type="file"
            aria-label="从浏览器上传文件"
            className="hidden"
            accept={request.accept}
            onChange={(e) => void upload(e.target.files?.[0])}
          />
        </div>
      )}
      {error && <p className="mt-2 text-destructive">{error}</p>}
    </Modal>
  );
}
