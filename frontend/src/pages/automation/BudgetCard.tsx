import { useEffect, useState } from 'react';
import { api } from '../../api/general';
import type { AutomationBudget } from '../../api/types';
import { SectionCard } from '../../components/SectionCard';
import { btnPrimary, field } from '../../components/ui';
import { BUDGET_REFUSED, budgetPercent, money, parseBudget } from '../../lib/automation';
import { failureText, successText } from '../../lib/message';

export function BudgetCard({ budget, say, onSaved }: { budget: AutomationBudget; say: (m: string) => void; onSaved: () => void }) {
  const [text, setText] = useState('');
  useEffect(() => {
    setText(typeof budget.budget === 'number' ? String(budget.budget) : '');
  }, [budget.budget]);
  const pct = budgetPercent(budget.spent, budget.budget);

  async function save() {
    const yuan = parseBudget(text);
    if (yuan === null) {
      say(BUDGET_REFUSED);
      return;
    }
    try {
      await api.setAutomationBudget(yuan);
      say(successText('预算已保存'));
      onSaved();
    } catch (e) {
      say(failureText(e));
    }
  }

  return (
    <SectionCard title="月度预算" subtitle="自动化执行使用你配置的平台 key，会真实产生费用。本月累计花费达到预算后，定时任务自动跳过并记录。">
      <p className="text-sm">
        本月已花费 <span className="font-semibold" data-testid="budget-spent">¥{money(budget.spent, 3)} / ¥{money(budget.budget, 2)}</span>
      </p>
      <div className="mt-2 h-2 rounded bg-muted">
        <div className={`h-2 rounded ${pct >= 80 ? 'bg-warning' : 'bg-primary'}`} style={{ width: `${pct}%` }} />
      </div>
      <div className="mt-3 flex gap-2">
        <input
          className={`w-32 ${field} px-3 py-1.5 text-sm`}
          aria-label="月度预算（元）"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="button" className={btnPrimary} onClick={() => void save()}>
          保存预算
        </button>
      </div>
    </SectionCard>
  );
}
