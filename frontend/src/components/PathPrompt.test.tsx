import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { api } from '../api/general';
import { pathPromptError } from '../lib/pathPrompt';
import { PathPromptHost } from './PathPromptHost';

describe('path prompt rules', () => {
  it.each([
    ['open', '', '请输入要打开的文件路径'],
    ['save', '   ', '请输入保存位置'],
    ['open', 'docs/a.docx', '请输入本机上的绝对路径（以 / 开头）'],
    ['open', '~/a.docx', '请输入本机上的绝对路径（以 / 开头）'],
    ['save', '/tmp/out/', '请输入文件路径，而不是文件夹'],
    ['open', '/tmp/a\nb.txt', '路径中不能含有控制字符'],
    ['open', ' /tmp/报告 1.docx ', null],
    ['save', '/tmp/a.pdf', null],
  ] as const)('%s %j', (kind, text, error) => {
    expect(pathPromptError(kind, text)).toBe(error);
  });
});

describe('dialogs in a browser tab', () => {
  afterEach(cleanup);

  it('asks for a path and hands on the trimmed absolute path', async () => {
    render(<PathPromptHost />);
    let picked: unknown = 'pending';
    act(() => {
      void api.openFileDialog({ title: '选择文档', filters: [{ name: '文档', extensions: ['txt', 'docx'] }] }).then((p) => {
        picked = p;
      });
    });
    expect(await screen.findByText('选择文档')).toBeTruthy();
    expect(screen.getByText('文件类型：文档：*.txt *.docx')).toBeTruthy();
    expect((screen.getByLabelText('从浏览器上传文件') as HTMLInputElement).accept).toBe('.txt,.docx');
    const box = screen.getByLabelText('文件路径');
    fireEvent.change(box, { target: { value: 'a.docx' } });
    fireEvent.click(screen.getByText('打开'));
    expect(screen.getByText('请输入本机上的绝对路径（以 / 开头）')).toBeTruthy();
    fireEvent.change(box, { target: { value: ' /tmp/a.docx ' } });
    await act(async () => {
      fireEvent.keyDown(box, { key: 'Enter' });
    });
    expect(picked).toBe('/tmp/a.docx');
    expect(screen.queryByLabelText('文件路径')).toBeNull();
  });

  it('prefills the suggested name and answers null on Escape', async () => {
    render(<PathPromptHost />);
    let picked: unknown = 'pending';
    act(() => {
      void api.saveFileDialog({ defaultPath: '问题导入模板.xlsx' }).then((p) => {
        picked = p;
      });
    });
    const box = (await screen.findByLabelText('文件路径')) as HTMLInputElement;
    expect(box.value).toBe('问题导入模板.xlsx');
    expect(screen.getByText('保存文件')).toBeTruthy();
    expect(screen.queryByLabelText('从浏览器上传文件')).toBeNull();
    await act(async () => {
      fireEvent.keyDown(window, { key: 'Escape' });
    });
    expect(picked).toBeNull();
  });
});
