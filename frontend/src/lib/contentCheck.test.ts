import { describe, expect, it } from 'vitest';
import type { LintFinding, LintReport } from '../api/contentFactory';
import {
  canCheck,
  fileExtension,
  fileRefusal,
  findingGroups,
  historyStamp,
  historyTitle,
  rateChangeText,
  ratePercent,
  readLintReport,
  reportGrade,
  reportMarkdown,
  reportSummary,
  splitEnumeration,
  topicBadge,
} from './contentCheck';

const finding = (severity: string, line_no: number, rule_id: string, excerpt = '', suggest = ''): LintFinding => ({
  rule_id,
  severity,
  message: `${rule_id} 的问题`,
  line_no,
  excerpt,
  suggest,
});

const stats = { body_chars: 320, avg_sentence_len: 42, prose_colons: 1, dashes: 0, bold_total: 2, headings: 3, tables: 1 };

const withFindings: LintReport = {
  score: 62,
  grade: '高风险',
  stats,
  findings: [
    finding('WARN', 9, 'sentence-length'),
    finding('BUSINESS', 4, 'biz-guarantee', '保证排名第一', '改成“多数情况下”'),
    finding('SOFT', 2, 'adlaw-soft', '领先'),
    finding('HARD', 7, 'adlaw-best', '最好的咖啡', '删去“最”'),
  ],
};

// 2026-03-05 08:07 local time; the Markdown writes local time.
const NOW = new Date(2026, 2, 5, 8, 7, 30);

describe('Markdown report', () => {
  it('lists the findings by group, strong risks HARD first', () => {
    expect(reportMarkdown(withFindings, NOW)).toBe(
      [
        '',
        '- 检查时间：2026-03-05 08:07',
        '- 正文字数：320',
        '- 体检得分：62 / 100（高风险）',
        '',
        '## 结果概览',
        '',
        '- 广告法硬风险：1 项（必须修改）',
        '- 承诺与断言：1 项（必须修改）',
        '- 广告法提示：1 项',
        '- 结构与文风：1 项',
        '',
        '## 强风险（必须修改）',
        '',
        '### 第 7 行 · adlaw-best',
        '- 问题：adlaw-best 的问题',
        '- 原文：最好的咖啡',
        '- 建议：删去“最”',
        '',
        '### 第 4 行 · biz-guarantee',
        '- 问题：biz-guarantee 的问题',
        '- 原文：保证排名第一',
        '- 建议：改成“多数情况下”',
        '',
        '## 广告法提示',
        '',
        '### 第 2 行 · adlaw-soft',
        '- 问题：adlaw-soft 的问题',
        '- 原文：领先',
        '',
        '## 结构与文风建议',
        '',
        '### 第 9 行 · sentence-length',
        '- 问题：sentence-length 的问题',
        '',
        '## 文风画像',
        '',
        '- 平均句长：42 字（参考 ≤40）',
        '- 正文冒号：1 处（建议归零）',
        '- 破折号：0 处（建议 ≤5）',
        '- 加粗：2 处（建议 ≤8）',
        '- 小节标题：3 个 / 表格：1 张（短文建议无标题无表格）',
        '',
        '---',
        '',
        '本报告由Veltora内容体检机检生成：规则库静态检测，不含 AI 生成内容。修改建议为规则库通用合规改法，供参考。',
      ].join('\n'),
    );
  });

  it('says all passed without findings, with score 100 and the derived grade when both are absent', () => {
    const clean: LintReport = { stats: { ...stats, avg_sentence_len: 20, prose_colons: 0, headings: 0, tables: 0 }, findings: [] };
    expect(reportMarkdown(clean, NOW)).toBe(
      [
        '',
        '- 检查时间：2026-03-05 08:07',
        '- 正文字数：320',
        '- 体检得分：100 / 100（通过）',
        '',
        '## 结果概览',
        '',
        '- 广告法硬风险：0 项（必须修改）',
        '- 承诺与断言：0 项（必须修改）',
        '- 广告法提示：0 项',
        '- 结构与文风：0 项',
        '',
        '全部通过，未发现广告法风险或结构性 AI 味问题。',
        '',
        '## 文风画像',
        '',
        '- 平均句长：20 字（参考 ≤40）',
        '- 正文冒号：0 处（建议归零）',
        '- 破折号：0 处（建议 ≤5）',
        '- 加粗：2 处（建议 ≤8）',
        '- 小节标题：0 个 / 表格：0 张（短文建议无标题无表格）',
        '',
        '---',
        '',
        '本报告由Veltora内容体检机检生成：规则库静态检测，不含 AI 生成内容。修改建议为规则库通用合规改法，供参考。',
      ].join('\n'),
    );
  });
});

describe('grade', () => {
  it.each([
    ['one BUSINESS finding, no grade, high score', { score: 99, findings: [finding('BUSINESS', 1, 'b')] }, '高风险'],
    ['one HARD finding', { score: 100, findings: [finding('HARD', 1, 'h')] }, '高风险'],
    ['95 without strong findings', { score: 95, findings: [finding('WARN', 1, 'w')] }, '通过'],
    ['94 without strong findings', { score: 94, findings: [finding('MEDIUM', 1, 'm')] }, '需修改'],
    ['a grade given wins', { score: 10, grade: '通过', findings: [finding('HARD', 1, 'h')] }, '通过'],
  ])('%s', (_n, report, grade) => {
    expect(reportGrade(report)).toBe(grade);
  });
});

describe('check button threshold', () => {
  it.each([
    ['a'.repeat(50), false],
    ['a'.repeat(51), true],
    [`  ${'字'.repeat(50)}\n\n`, false],
    [`  ${'字'.repeat(51)}  `, true],
    ['😀'.repeat(50), false],
    ['😀'.repeat(51), true],
  ])('%# → %s', (text, ok) => {
    expect(canCheck(text)).toBe(ok);
  });
});

describe('file types', () => {
  it.each([
    ['/tmp/report.PDF', 'pdf', '暂不支持 .pdf 文件，请用 txt / md / docx'],
    ['/tmp/a.tar.gz', 'gz', '暂不支持 .gz 文件，请用 txt / md / docx'],
    ['/tmp/README', '', '暂不支持 . 文件，请用 txt / md / docx'],
    ['/tmp/v1.2/notes', '', '暂不支持 . 文件，请用 txt / md / docx'],
    ['C:\\docs\\文章.DOCX', 'docx', null],
    ['/home/u/a.md', 'md', null],
    ['a.txt', 'txt', null],
  ])('%s', (path, ext, refusal) => {
    expect(fileExtension(path)).toBe(ext);
    expect(fileRefusal(path)).toBe(refusal);
  });
});

describe('before/after change', () => {
  it.each([
    [[0.4, 0.43], '↑ 较首轮提升 3 个百分点'],
    [[0.4, 0.404], '与首轮持平'],
    [[0.5, 0.2, 0.37], '↓ 较首轮下降 13 个百分点'],
    [[0.4, 0.3955], '与首轮持平'],
    [[0.1, 0.124], '↑ 较首轮提升 2 个百分点'],
    [[0.1, 0.126], '↑ 较首轮提升 3 个百分点'],
    [[0.3, 0.294], '↓ 较首轮下降 1 个百分点'],
    [[0.4], null],
    [[], null],
  ])('%j', (rates, text) => {
    expect(rateChangeText(rates)).toBe(text);
  });

  it('shows a rate as a whole percentage', () => {
    expect([0.404, 0.435, 1, 0].map(ratePercent)).toEqual(['40%', '44%', '100%', '0%']);
  });
});

describe('history title', () => {
  it.each([
    ['  第一段\n\n\t第二段   结尾  ', '第一段 第二段 结尾'],
    ['一二三四五六七八九十一二三四五六七八九十一二三四五六', '一二三四五六七八九十一二三四五六七八九十一二三四'],
    ['abc   def ghi jkl mno pqr stu vwx', 'abc def ghi jkl mno pqr '],
    [' \n\t ', '未命名文章'],
  ])('%j', (text, title) => {
    expect(historyTitle(text)).toBe(title);
  });
});

describe('list fields', () => {
  it.each([
    ['知乎、CSDN,百家号，小红书', ['知乎', 'CSDN', '百家号', '小红书']],
    [' 首先 、、 其次 ,, 最后 ，', ['首先', '其次', '最后']],
    ['', []],
  ])('%j', (text, list) => {
    expect(splitEnumeration(text)).toEqual(list);
  });
});

describe('report reading and wording', () => {
  it('reads the JSON text answer and fills what a stored report lacks', () => {
    const r = readLintReport('{"findings":[],"stats":{"body_chars":60},"score":100,"grade":"通过"}');
    expect(r.stats).toEqual({ body_chars: 60, avg_sentence_len: 0, prose_colons: 0, dashes: 0, bold_total: 0, headings: 0, tables: 0 });
    expect(readLintReport({}).findings).toEqual([]);
  });

  it('counts strong risks and suggestions in the summary', () => {
    expect(reportSummary(withFindings)).toBe('正文 320 字 · 2 项强风险 · 2 项建议');
    expect(reportSummary({ stats, findings: [] })).toBe('正文 320 字 · 无强风险 · 0 项建议');
    expect(findingGroups([]).length).toBe(0);
  });

  it.each([
    ['缺席：全部平台未提及', '缺席'],
    ['被截流：排名落后于竞品', '被截流'],
    ['名次落后', '被截流'],
  ])('badge of %s', (reason, badge) => {
    expect(topicBadge(reason)).toBe(badge);
  });

  it('shows a stored UTC time in local time', () => {
    const d = new Date(Date.UTC(2026, 0, 31, 23, 5));
    const two = (n: number) => String(n).padStart(2, '0');
    expect(historyStamp('2026-01-31 23:05:09')).toBe(
      `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`,
    );
    expect(historyStamp('garbled')).toBe('garbled');
  });
});
