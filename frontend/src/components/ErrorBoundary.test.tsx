import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SectionCard } from './SectionCard';

afterEach(cleanup);

let broken = true;
function Fragile() {
  if (broken) throw new Error('discrepancies.map is not a function');
  return <p>恢复了</p>;
}

describe('a render fault in one section', () => {
  it('shows the fault and a retry in that section only, logs it, and mounts the section again on retry', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    try {
      render(
        <>
          <SectionCard title="AI 事实/异议核查">
            <Fragile />
          </SectionCard>
          <SectionCard title="最新一轮对比">
            <p>别的部分</p>
          </SectionCard>
        </>,
      );
      expect(screen.getByText('✗ 这部分显示出错：discrepancies.map is not a function')).toBeTruthy();
      expect(screen.getByText('AI 事实/异议核查')).toBeTruthy();
      expect(screen.getByText('别的部分')).toBeTruthy();
      expect(logged.mock.calls.some((c) => String(c[0]).includes('render fault in AI 事实/异议核查'))).toBe(true);
      broken = false;
      fireEvent.click(screen.getByRole('button', { name: '重试' }));
      expect(screen.getByText('恢复了')).toBeTruthy();
      expect(screen.queryByTestId('render-fault')).toBeNull();
    } finally {
      logged.mockRestore();
    }
  });
});
