// Cited-URL extraction on a large responses-API answer: about 1 MB of JSON holding 2,000 URLs
// (a tenth of them images). Goal: the whole extraction well under 20 ms.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "probe/adapter_json.h"
#include "probe/citations.h"

namespace {

nlohmann::json big_answer() {
  nlohmann::json annotations = nlohmann::json::array();
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    std::string url = "https://site" + std::to_string(i % 700) + ".example.com/articles/" + std::to_string(i) +
                      (i % 10 == 0 ? "/cover.png" : "/page?id=" + std::to_string(i));
    annotations.push_back({{"type", "url_citation"}, {"url", url}, {"title", "标题 " + std::to_string(i)}});
    text += "这是第 " + std::to_string(i) + " 段回答，来源见 " + url + "。";
  }
  const std::string filler(1'000'000 - text.size() - annotations.dump().size(), 'x');
  return {{"output",
           {{{"type", "message"},
             {"content", {{{"type", "output_text"}, {"text", text + filler}, {"annotations", annotations}}}}}}}};
}

void BM_ScanCompactText(benchmark::State& state) {
  const std::string text = veltora::dump_compact(big_answer());
  size_t urls = 0;
  for (auto _ : state) {
    auto found = veltora::probe::normalize_cited_url(text);
    urls = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["urls"] = static_cast<double>(urls);
}
BENCHMARK(BM_ScanCompactText)->Unit(benchmark::kMillisecond);

// What the adapter does with a parsed answer: compact dump, scan, image filter, sort, de-duplicate.
void BM_ResponsesCitations(benchmark::State& state) {
  const nlohmann::json answer = big_answer();
  size_t kept = 0;
  for (auto _ : state) {
    auto citations = veltora::probe::responses_citations(answer);
    kept = citations.size();
    benchmark::DoNotOptimize(citations);
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_ResponsesCitations)->Unit(benchmark::kMillisecond);

}  // namespace
