// html_to_text on a 2 MiB page holding 10,000 script blocks (goal: well under 50 ms).

#include <benchmark/benchmark.h>

#include <string>

#include "siteaudit/checks.h"

namespace {

std::string script_heavy_page() {
  std::string html = "<html><head><title>t</title></head><body>";
  const std::string block = "<p>Paragraph with some words and &amp; an entity.</p>\n<script>var a = 1 < 2;</script>\n";
  // Each block is 86 bytes, so 10,000 of them take 860,000 bytes and the filler below supplies the
  // remaining 1.2 MB without further scripts.
  for (int i = 0; i < 10'000; ++i) html += block;
  while (html.size() < (2u << 20)) html += "<div>filler text 中文 </div>\n";
  html.resize(2u << 20);
  return html;
}

void BM_HtmlToText(benchmark::State& state) {
  const std::string html = script_heavy_page();
  for (auto _ : state) benchmark::DoNotOptimize(veltora::siteaudit::html_to_text(html));
  // Set after the loop, when iterations() is final; each pass counts the whole 2,097,152-byte
  // page, which gives the throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);

}  // namespace
