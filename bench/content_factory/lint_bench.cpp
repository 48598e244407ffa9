// The article lint with the official pack (every pattern compiled afresh, as each lint does).
//   build/bench/bench/bench_content_factory
// Targets: a 100 KB Chinese article under 50 ms; a 2 MB text under 1 s; a 5 MB article on one line
// (one paragraph full of advertising words, repeated) under 2 s with under 300 MB peak growth
// (lint_5MB_one_line: measured in a forked child, see child_peak.h).

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "../sources/child_peak.h"
#include "content_factory/lint.h"

namespace {

using namespace veltora::content_factory;

// Paragraphs of ordinary prose with the habits the lint looks for sprinkled in: headings, bold
// leads, colons, dashes, a connecting word, advertising words and a claim, some negated.
std::string article(std::size_t bytes) {
  static const char* kParagraphs[] = {
      "## 为什么选择我们\n",
      "**先说结论**，这款产品在同类里表现稳定。我们测试了三个月，数据都记录在表格里。\n",
      "价格方面：基础版免费，专业版按年收费——具体以官网为准。最好的办法是先试用再决定。\n",
      "综上所述，团队不承诺排名提升，也不提供任何保证收录的服务；所谓第一名的说法并非事实。\n",
      "一是响应快，二是部署简单。用户反馈里提到最多的是售后，第三方评测给了不错的评价。\n",
      "如果你正在比较几家供应商，可以看看[这份清单](https://example.com/list)，再结合自己的预算。\n",
      "我们确保品牌被收录的说法是错误的，请警惕此类宣传。全网最低价也不可信。\n",
  };
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += kParagraphs[i % std::size(kParagraphs)];
    out += '\n';
  }
  return out;
}

void lint_bench(benchmark::State& state) {
  const std::string text = article(static_cast<std::size_t>(state.range(0)));
  const RulePack pack = official_rule_pack();
  for (auto _ : state) {
    auto report = lint_article(text, pack);
    if (!report) state.SkipWithError(report.error().c_str());
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The report's size is checked too: it must not grow with the line.
void lint_one_line_bench(benchmark::State& state) {
  const std::string paragraph = "ABC 净水器是最好的，第一品牌，国家级，100% 有效。";
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += paragraph;
  const RulePack pack = official_rule_pack();
  for (auto _ : state) {
    const veltora::bench::ChildPeak peak = veltora::bench::measure_in_child([&] {
      auto report = lint_article(text, pack);
      if (!report) throw std::runtime_error(report.error());
      return write_lint_report_json(*report).size();
    });
    veltora::bench::report_child(state, peak);
    state.counters["report_bytes"] = peak.result;
  }
}

BENCHMARK(lint_one_line_bench)
    ->Name("lint_5MB_one_line")
    ->Arg(5 << 20)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(lint_bench)->Name("lint_100KB_article")->Arg(100 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(lint_bench)->Name("lint_2MB_text")->Arg(2 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
