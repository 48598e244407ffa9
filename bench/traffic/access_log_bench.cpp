// The access-log parser over generated logs.
//   build/bench/bench/bench_traffic --benchmark_filter=Plain     (one filter per run: peak RSS is per process)
// Plain / Gzip: 10 million combined lines (VELTORA_BENCH_LINES to change), 1 % crawler lines, 200,000
// distinct paths; Gzip is the same log as nginx's gzip= writes it, one member per 64 KiB. Goals: plain
// at 150 MB/s or more on one core, gzip bound by decompression, peak RSS under 200 MB.
// NoNewline: a 1 GB file without a newline. CrawlerPaths: 5 million distinct crawler paths. Both stay
// under the same RSS.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "traffic/access_log.h"

namespace {

namespace fs = std::filesystem;

// A folder removed with everything in it at exit.
struct BenchDir {
  fs::path path;
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "veltora-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& bench_dir() {
  static const BenchDir dir;
  return dir.path;
}

size_t line_count() {
  const char* env = std::getenv("VELTORA_BENCH_LINES");
  return env ? std::stoul(env) : 10'000'000;
}

// Writes `lines` lines made by `make(i)`, plain and (when gz is given) as 64 KiB gzip members.
template <typename Make>
void generate(const fs::path& plain, const fs::path* gz, size_t lines, Make make) {
  FILE* out = std::fopen(plain.c_str(), "wb");
  FILE* zout = gz ? std::fopen(gz->c_str(), "wb") : nullptr;
  std::string member;
  auto flush_member = [&] {
    if (!zout || member.empty()) return;
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string buf(deflateBound(&zs, member.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(member.data());
    zs.avail_in = static_cast<uInt>(member.size());
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    deflate(&zs, Z_FINISH);
    std::fwrite(buf.data(), 1, zs.total_out, zout);
    deflateEnd(&zs);
    member.clear();
  };
  std::string line;
  for (size_t i = 0; i < lines; ++i) {
    line = make(i);
    std::fwrite(line.data(), 1, line.size(), out);
    if (zout) {
      member += line;
      if (member.size() >= 64 * 1024) flush_member();
    }
  }
  flush_member();
  std::fclose(out);
  if (zout) std::fclose(zout);
}

std::string mixed_line(size_t i) {
  static std::mt19937_64 rng(42);
  const bool crawler = i % 100 == 0;
  const size_t path = rng() % 200'000;
  const int day = 1 + static_cast<int>(i / 400'000 % 28);
  const int hour = static_cast<int>(i / 20'000 % 24);
  return fmt::format(
      "203.0.113.{} - - [{:02}/Mar/2024:{:02}:{:02}:{:02} +0800] \"GET /section{}/page{}.html?ref={} HTTP/1.1\" {} {} "
      "\"{}\" \"{}\"\n",
      i % 250, day, hour, i % 60, i % 59, path % 40, path, i % 7, i % 50 == 0 ? 404 : 200, 1000 + i % 9000,
      i % 333 == 0 ? "https://www.chatgpt.com/" : "https://www.example.com/start",
      crawler ? "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.1; +https://openai.com/gptbot)"
              : "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
                "Safari/537.36");
}

struct Logs {
  fs::path plain = bench_dir() / "access.log";
  fs::path gz = bench_dir() / "access.log.gz";
  Logs() { generate(plain, &gz, line_count(), mixed_line); }
};

const Logs& logs() {
  static const Logs l;
  return l;
}

void report(benchmark::State& state, const fs::path& file, const veltora::traffic::AccessLogStats& stats) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["lines"] = static_cast<double>(stats.total_lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
}

void parse_file(benchmark::State& state, const fs::path& file, const fs::path& size_of) {
  veltora::traffic::AccessLogStats last;
  for (auto _ : state) {
    auto stats = veltora::traffic::parse_access_log(file);
    if (!stats) {
      state.SkipWithError(stats.error().c_str());
      return;
    }
    last = std::move(*stats);
    benchmark::DoNotOptimize(last.parsed_lines);
  }
  report(state, size_of, last);
}

void Plain(benchmark::State& state) { parse_file(state, logs().plain, logs().plain); }
// Bytes are counted as decompressed bytes, so both rates compare.
void Gzip(benchmark::State& state) { parse_file(state, logs().gz, logs().plain); }

void NoNewline(benchmark::State& state) {
  static const fs::path file = [] {
    fs::path p = bench_dir() / "no-newline.log";
    FILE* f = std::fopen(p.c_str(), "wb");
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 1024; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    return p;
  }();
  parse_file(state, file, file);
}

void CrawlerPaths(benchmark::State& state) {
  static const fs::path file = [] {
    fs::path p = bench_dir() / "crawler-paths.log";
    generate(p, nullptr, 5'000'000, [](size_t i) {
      return fmt::format(
          "198.51.100.7 - - [01/Mar/2024:10:00:00 +0800] \"GET /d{}/unique-path-{}.html HTTP/1.1\" 200 512 \"-\" "
          "\"Mozilla/5.0 (compatible; GPTBot/1.1)\"\n",
          i % 50'000, i);
    });
    return p;
  }();
  parse_file(state, file, file);
}

BENCHMARK(Plain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Gzip)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(NoNewline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CrawlerPaths)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
