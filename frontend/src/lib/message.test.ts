import { describe, expect, it } from 'vitest';
import { failureText, messageTone, messageView, successText, warningText } from './message';

describe('messageView', () => {
  it.each([
    ['✓ 已保存', 'success', '操作成功', '已保存'],
    ['✗ 网络错误', 'failure', '操作未成功', '网络错误'],
    ['✕ 网络错误', 'failure', '操作未成功', '网络错误'],
    ['✗网络错误', 'failure', '操作未成功', '网络错误'],
    ['⚠ 部分平台失败', 'warning', '请注意', '⚠ 部分平台失败'],
    ['已导入 3 条；⚠ 2 条重复', 'warning', '请注意', '已导入 3 条；⚠ 2 条重复'],
    ['已导入 3 条 ⚠ 2 条重复', 'info', '提示', '已导入 3 条 ⚠ 2 条重复'],
    ['请先选择项目', 'info', '提示', '请先选择项目'],
    ['说明：✓ 不在开头', 'info', '提示', '说明：✓ 不在开头'],
  ])('%s', (text, kind, heading, body) => {
    expect(messageView(text)).toEqual({ kind, heading, body });
  });
});

describe('message builders', () => {
  it.each([
    [successText('已保存'), '✓ 已保存', 'success'],
    [failureText('请先输入 API Key'), '✗ 请先输入 API Key', 'failure'],
    [failureText(new Error('connection refused')), '✗ connection refused', 'failure'],
    [failureText('clipboard unavailable', '复制失败：'), '✗ 复制失败：clipboard unavailable', 'failure'],
    [failureText(404), '✗ 404', 'failure'],
    [warningText('取消未确认'), '⚠ 取消未确认', 'warning'],
  ])('%s', (built, text, tone) => {
    expect(built).toBe(text);
    expect(messageTone(built)).toBe(tone);
  });
});
