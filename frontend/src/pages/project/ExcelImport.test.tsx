import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ExcelImportResult } from '../../api/types';
import { setTransport } from '../../lib/bridge';
import { createTestTransport } from '../../lib/testTransport';
import { ExcelImport } from './ExcelImport';

beforeEach(() => {
  window.__VELTORA_TOKEN__ = 'desktop';
});
afterEach(() => {
  cleanup();
  setTransport(null);
  delete window.__VELTORA_TOKEN__;
});

async function importWith(result: ExcelImportResult) {
  const t = createTestTransport({
    'plugin:dialog|open': () => '/home/u/问题.xlsx',
    import_questions_excel: () => result,
  });
  setTransport(t);
  let imported = 0;
  render(<ExcelImport projectId="p1" onClose={() => undefined} onImported={() => (imported += 1)} />);
  fireEvent.click(screen.getByRole('button', { name: /点击选择 \.xlsx 文件/ }));
  await screen.findByText('✓ 导入完成');
  expect(imported).toBe(1);
  expect(t.calls.find((c) => c.name === 'import_questions_excel')?.args).toEqual({ projectId: 'p1', filePath: '/home/u/问题.xlsx' });
}

describe('spreadsheet import', () => {
  const cases: { name: string; result: ExcelImportResult; shows: string[]; hidesSkipped?: boolean }[] = [
    {
      name: 'names the rows it skipped and why, beside the count',
      result: {
        imported: 4,
        skipped: [
          { row: 3, reason: '问题池中已有相同的问题' },
          { row: 6, reason: '与第 2 行的问题相同' },
        ],
        skippedCount: 2,
      },
      shows: ['成功导入 4 个问题', '⚠ 跳过 2 行：', '第 3 行：问题池中已有相同的问题', '第 6 行：与第 2 行的问题相同'],
    },
    {
      name: 'says how many more rows were skipped than listed',
      result: { imported: 0, skipped: [{ row: 2, reason: '问题池中已有相同的问题' }], skippedCount: 60 },
      shows: ['（文件中无新问题，或全部与已有问题重复）', '⚠ 跳过 60 行：', '……另有 59 行未列出'],
    },
    { name: 'shows no skipped block when every row came in', result: { imported: 3, skipped: [], skippedCount: 0 }, shows: ['成功导入 3 个问题'], hidesSkipped: true },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await importWith(c.result);
      for (const text of c.shows) expect(screen.getByText(text)).toBeTruthy();
      expect(screen.queryByTestId('import-skipped') === null).toBe(!!c.hidesSkipped);
    });
  }
});
