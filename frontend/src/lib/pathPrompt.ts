// In a browser tab there is no file dialog: the page asks for a path on this machine instead. The rules
// here only catch what can never be a file path; whether the file or folder exists is for the command
// that then reads or writes it to say.

export type PathPromptKind = 'open' | 'save';

/** Why a typed path cannot be used, or null when it may be handed on. */
export function pathPromptError(kind: PathPromptKind, text: string): string | null {
  const path = text.trim();
  if (!path) return kind === 'open' ? '请输入要打开的文件路径' : '请输入保存位置';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(path)) return '路径中不能含有控制字符';
  if (!path.startsWith('/')) return '请输入本机上的绝对路径（以 / 开头）';
  if (path.endsWith('/')) return '请输入文件路径，而不是文件夹';
  return null;
}

/** The explanation under the path box. */
export function pathPromptHint(kind: PathPromptKind): string {
  return kind === 'open'
    ? '浏览器中无法弹出文件对话框，请输入本机上一个已存在文件的绝对路径，或从浏览器上传。'
    : '浏览器中无法弹出文件对话框，请输入保存位置的绝对路径（所在文件夹需已存在）。';
}
