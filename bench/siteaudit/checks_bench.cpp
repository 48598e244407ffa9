// run_site_checks on a generated site of 32 pages of 2 MiB each (goal: under 1 s).

#include <benchmark/benchmark.h>

#include <string>

#include "siteaudit/checks.h"
#include "siteaudit/fetcher.h"

namespace {

// Pads with one repeated block up to 2 MiB, so pages differ only in the number in their title and
// in where the final cut falls.
std::string page(int n) {
  std::string html = "<html><head><title>Acme 页面 " + std::to_string(n) +
                     "</title><meta name=\"description\" content=\"Acme 做东西\"><meta name=\"viewport\" content=\"w\">"
                     "<script type=\"application/ld+json\">{\"@type\": [\"Organization\", \"FAQPage\"]}</script></head><body>";
  const std::string block =
      "<h2>小节</h2><p>Acme 成立于 2012 年，服务 300 家客户，电话 400-000-0000。</p><ul><li>参数 12</li></ul>"
      "<script>var x = 1;</script>\n";
  while (html.size() < (2u << 20)) html += block;
  // The last block can overshoot, so this trims to exactly 2,097,152 bytes; the cut may split a
  // tag or a multi-byte character, and body and html stay unclosed.
  html.resize(2u << 20);
  return html;
}

// Builds the site once, outside the timed loop: page 0 is home, 1 to 31 go into pages, 64 MiB in
// all.
void BM_RunSiteChecks(benchmark::State& state) {
  veltora::siteaudit::FetchedSite site;
  site.base_url = "https://a.test";
  site.home = veltora::siteaudit::FetchedPage{site.base_url, page(0)};
  for (int i = 1; i < 32; ++i) site.pages.push_back({site.base_url + "/p" + std::to_string(i), page(i)});
  site.robots_txt = "User-agent: *\nAllow: /\n";
  site.llms_txt = "# Acme\n";
  site.sitemap_url_count = 10;
  site.home_fetched = true;
  for (auto _ : state) benchmark::DoNotOptimize(veltora::siteaudit::run_site_checks(site, "Acme"));
}
BENCHMARK(BM_RunSiteChecks)->Unit(benchmark::kMillisecond);

}  // namespace
