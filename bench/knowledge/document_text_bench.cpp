// read_document_text on a .docx whose body XML is 25 or 50 MB (the file itself stays under the 10 MB
// upload cap). Goals: time linear in the XML size; peak memory growth under twice the XML size.

#include <benchmark/benchmark.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "knowledge/document_text.h"

namespace {

namespace fs = std::filesystem;

// Paragraphs of runs split by formatting, with attributes, tabs and entities, up to `bytes`.
std::string body_xml(size_t bytes) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document><w:body>)";
  const std::string paragraph =
      R"(<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr><w:r><w:t>飞鹤成立于 1962 年，</w:t></w:r>)"
      R"(<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve"> 专注婴幼儿奶粉 </w:t></w:r><w:r><w:tab/>)"
      R"(<w:t>A&amp;B &lt;旗舰&gt;</w:t></w:r></w:p><w:p/>)";
  // The loop overshoots `bytes` by less than one paragraph and the closing tags take 22 bytes, so
  // this reservation covers the whole string without regrowth.
  xml.reserve(bytes + paragraph.size() + 32);
  while (xml.size() < bytes) xml += paragraph;
  xml += "</w:body></w:document>";
  return xml;
}

fs::path make_docx(size_t bytes) {
  const fs::path path = fs::temp_directory_path() / ("veltora-bench-" + std::to_string(bytes) + ".docx");
  // A file left by an earlier run is reused by size alone, so a change to body_xml shows only
  // after the old file is deleted.
  if (fs::exists(path)) return path;
  std::string xml = body_xml(bytes);
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) throw std::runtime_error("zip_open failed");
  // The last argument 0 leaves ownership here: libzip reads `xml` in place, so it must stay alive
  // until zip_close, which does the compressing and writing.
  zip_source_t* src = zip_source_buffer(z, xml.data(), xml.size(), 0);
  if (!src || zip_file_add(z, "word/document.xml", src, ZIP_FL_ENC_UTF_8) < 0 || zip_close(z) != 0) {
    throw std::runtime_error("writing the document failed");
  }
  return path;
}

// `field` includes the colon. The kernel reports kB, so "VmRSS: 51200 kB" gives 50; with no
// matching line the result is 0.
double resident_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0;
}

void BM_ReadDocxText(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  const fs::path path = make_docx(bytes);
  double growth = 0;
  size_t text_size = 0;
  for (auto _ : state) {
    // The temporary stream closes at the semicolon, so the reset reaches the kernel before the
    // baseline is read.
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
    const double before = resident_mb("VmRSS:");
    auto text = veltora::knowledge::read_document_text(path);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      return;
    }
    // Memory the allocator kept from an earlier pass raises `before` and can shrink later growth,
    // hence the maximum over passes.
    growth = std::max(growth, resident_mb("VmHWM:") - before);
    text_size = text->size();
  }
  state.counters["xml_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
  state.counters["text_MB"] = static_cast<double>(text_size) / (1024.0 * 1024.0);
  state.counters["peak_growth_MB"] = growth;
  // Counts XML bytes, not compressed ones, so linear time shows as equal throughput for 25 and 50.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadDocxText)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
