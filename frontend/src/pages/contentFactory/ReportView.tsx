import type { LintReport } from '../../api/contentFactory';
import {
  findingCounts,
  findingGroups,
  gradeTone,
  NO_FINDINGS_TEXT,
  reportGrade,
  reportSummary,
  styleMarks,
  type GradeTone,
} from '../../lib/contentCheck';
import { warningText } from '../../lib/message';
import { MessageLine } from '../../components/MessageLine';

const GRADE_TEXT: Record<GradeTone, string> = {
  pass: 'text-success',
  revise: 'text-warning',
  risk: 'text-destructive',
};

const SEVERITY_TEXT: Record<string, string> = {
  HARD: 'bg-destructive/10 text-destructive',
  BUSINESS: 'bg-destructive/10 text-destructive',
  MEDIUM: 'bg-warning/15 text-warning',
  SOFT: 'bg-warning/15 text-warning',
  WARN: 'bg-muted text-muted-foreground',
};

function Figure({ label, value, hint, marked }: { label: string; value: string; hint: string; marked?: boolean }) {
  return (
    <div className="rounded-md border border-border px-3 py-2" data-marked={marked ? 'true' : undefined}>
      <p className="text-xs text-muted-foreground">{label}</p>
      <p className={`text-base font-semibold ${marked ? 'text-warning' : ''}`}>{value}</p>
      <p className="text-xs text-faint">{hint}</p>
    </div>
  );
}

/** A lint report: score and grade, counters, style profile and the findings. Every text is shown as text. */
export function ReportView({ report }: { report: LintReport }) {
  const grade = reportGrade(report);
  const counts = findingCounts(report.findings);
  const s = report.stats;
  const marks = styleMarks(s);
  const groups = findingGroups(report.findings);
  return (
    <div className="space-y-4 text-sm" aria-label="机检报告">
      {report.rule_pack_note && <MessageLine msg={warningText(report.rule_pack_note)} className="text-sm" />}
      <div className="flex flex-wrap items-end gap-4">
        <div>
          <span className="text-3xl font-bold">{report.score ?? 100}</span>
          <span className="ml-1 text-muted-foreground">/ 100 体检得分</span>
        </div>
        <span className={`text-lg font-semibold ${GRADE_TEXT[gradeTone(grade)]}`} data-testid="cf-grade">
          {grade}
        </span>
      </div>
      <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
        {(
          [
            ['硬风险', counts.hard],
            ['承诺断言', counts.business],
            ['广告法提示', counts.notice],
            ['结构文风', counts.style],
          ] as const
        ).map(([label, n]) => (
          <div key={label} className="rounded-md bg-muted px-3 py-2">
            <p className="text-xs text-muted-foreground">{label}</p>
            <p className="text-lg font-semibold">{n}</p>
          </div>
        ))}
      </div>
      <div>
        <h4 className="mb-2 font-medium">文风画像</h4>
        <div className="grid grid-cols-2 gap-2 sm:grid-cols-3">
          <Figure label="平均句长" value={`${s.avg_sentence_len} 字`} hint="参考 ≤40 字" marked={marks.avgSentence} />
          <Figure label="正文冒号" value={`${s.prose_colons} 处`} hint="建议归零" marked={marks.colons} />
          <Figure label="破折号" value={`${s.dashes} 处`} hint="建议 ≤5" marked={marks.dashes} />
          <Figure label="加粗" value={`${s.bold_total} 处`} hint="建议 ≤8" marked={marks.bold} />
          <Figure label="小节标题" value={`${s.headings} 个`} hint="短文建议无" />
          <Figure label="表格" value={`${s.tables} 张`} hint="短文建议无" />
        </div>
      </div>
      {groups.length === 0 ? (
        <p className="rounded-md bg-success/10 px-3 py-2 text-success">{NO_FINDINGS_TEXT}</p>
      ) : (
        groups.map((g) => (
          <div key={g.title}>
            <h4 className="mb-2 font-medium">{g.title}</h4>
            <ul className="space-y-2">
              {g.findings.map((f, i) => (
                <li key={i} className="rounded-md border border-border px-3 py-2" data-testid="cf-finding">
                  <p className="flex flex-wrap items-center gap-2">
                    <span className="font-medium">第 {f.line_no} 行</span>
                    <span className={`rounded px-1.5 text-xs ${SEVERITY_TEXT[f.severity] ?? 'bg-muted'}`}>{f.rule_id}</span>
                    <span className="break-words">{f.message}</span>
                  </p>
                  {f.excerpt && <p className="mt-1 break-words text-muted-foreground">原文：{f.excerpt}</p>}
                  {f.suggest && <p className="mt-1 break-words text-muted-foreground">建议：{f.suggest}</p>}
                </li>
              ))}
            </ul>
          </div>
        ))
      )}
      <p className="text-xs text-muted-foreground">{reportSummary(report)}</p>
    </div>
  );
}
