// Answers that hold every row, through the real programs: the time, the resident peak during the
// call and what stays resident after it, of
//   - a lint report with several findings on every line: an article of 142,000 lines of advertising
//     words (15.5 MB, under the 16 MiB a call may carry) through `cf_lint_text`, two such lints at
//     once, a 20 MB article file through `cf_lint_file`, and the same article through the MCP tool
//     of `cv_mcp`;
//   - every answer of a project: `get_question_detail` with a negative limit on the metrics
//     generator's year of probing (109,200 answers of about 3 KB), twice, with the longest wait of
//     a `ping` sent on another connection meanwhile; and both CSV exports of that project.
// Each case starts its program afresh. Peak and held figures are the process's resident set (the
// high-water mark from just before the call, and the resident set once it stops shrinking after
// the answer) minus its resident set before the call.
//
//   build/bench/bench/bench_large_answers [path/to/veltora] [path/to/cv_mcp] [lint|mcp|answers]
//
// Goals (release build): the 15.5 MB lint under 1 GB peak and under 300 MB held; the whole answer
// list under 600 MB peak and under 300 MB held, and no ping waiting longer than 100 ms.

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "../metrics/probe_history.h"
#include "database/migrator.h"
#include "programs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace veltora::bench;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Row {
  std::string name;
  double seconds = 0;
  double answer_mb = 0;
  double peak_mb = 0;  // over the resident set before the call
  double held_mb = 0;
  double resident_mb = 0;  // the whole process after the call
  std::string note;
};

std::vector<Row> g_rows;

// Runs `call` against the process and records its row. `call` returns the answer, or its size in
// bytes when it kept it elsewhere; `look` then reads the answer, outside the time.
template <class Call, class Look = void (*)(const std::string&)>
Row measure(pid_t pid, const std::string& name, Call&& call, Look&& look = [](const std::string&) {}) {
  const double before = settled_resident_mb(pid, std::chrono::seconds(5));
  reset_peak(pid);
  const auto start = Clock::now();
  auto answer = call();
  const double seconds = seconds_since(start);
  double bytes = 0;
  if constexpr (std::is_same_v<decltype(answer), std::string>) {
    bytes = static_cast<double>(answer.size());
    look(answer);
  } else {
    bytes = static_cast<double>(answer);
  }
  Row row{name, seconds, bytes / (1024.0 * 1024.0), 0, 0, 0, ""};
  row.peak_mb = process_memory(pid).peak_mb - before;
  row.resident_mb = settled_resident_mb(pid, std::chrono::seconds(5));
  row.held_mb = row.resident_mb - before;
  fmt::print("  {:<44} {:7.2f} s  answer {:7.1f} MB  peak +{:7.1f} MB  held +{:7.1f} MB\n", row.name, row.seconds,
             row.answer_mb, row.peak_mb, row.held_mb);
  std::fflush(stdout);
  return row;
}

constexpr int kArticleLines = 142'000;

std::string article(int lines) {
  const std::string line = "最好的净水器，销量第一，国家级产品，全网最低价！这是普通的句子没有问题。\n";
  std::string out;
  out.reserve(line.size() * static_cast<size_t>(lines));
  for (int i = 0; i < lines; ++i) out += line;
  return out;
}

// Occurrences of a finding's first key: the findings of a report, whichever form it is in.
size_t findings_in(const std::string& answer) {
  size_t n = 0;
  for (size_t at = answer.find("rule_id"); at != std::string::npos; at = answer.find("rule_id", at + 7)) ++n;
  return n;
}

// Pings on a connection of their own while a call runs: the longest wait for one.
class Pinger {
 public:
  explicit Pinger(const Program& app)
      : thread_([this, port = app.port(), token = app.token()] {
          Client pings(port, token);
          while (!stop_.load()) {
            if (!active_.load()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
              continue;
            }
            const auto start = Clock::now();
            pings.call("ping", "{}");
            const double waited = seconds_since(start) * 1000;
            if (waited > longest_.load()) longest_.store(waited);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~Pinger() {
    stop_.store(true);
    thread_.join();
  }
  void start() {
    longest_.store(0);
    active_.store(true);
  }
  // The longest wait since start(), in milliseconds.
  double finish() {
    active_.store(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return longest_.load();
  }

 private:
  std::atomic<bool> stop_{false}, active_{false};
  std::atomic<double> longest_{0};
  std::thread thread_;
};

void lint_cases(const fs::path& veltora, const fs::path& base) {
  const std::string text = article(kArticleLines);
  const std::string body = nlohmann::json({{"body", text}}).dump();
  fmt::print("Lint of {:.1f} MB ({} lines), load {}\n", text.size() / 1e6, kArticleLines, load_average());
  {
    Program app(veltora, base / "lint-text");
    Client client(app.port(), app.token());
    client.call("ping", "{}");
    Pinger pinger(app);
    size_t findings = 0;
    pinger.start();
    Row first = measure(
        app.pid(), "cf_lint_text 15.5 MB", [&] { return client.call("cf_lint_text", body); },
        [&](const std::string& answer) { findings = findings_in(answer); });
    first.note = fmt::format("{} findings, longest ping {:.0f} ms", findings, pinger.finish());
    g_rows.push_back(first);
    g_rows.push_back(measure(app.pid(), "cf_lint_text 15.5 MB, again",
                             [&] { return client.call("cf_lint_text", body).size(); }));
  }
  {
    Program app(veltora, base / "lint-two");
    Client a(app.port(), app.token()), b(app.port(), app.token());
    a.call("ping", "{}");
    g_rows.push_back(measure(app.pid(), "cf_lint_text 15.5 MB, two at once", [&] {
      size_t second = 0;
      std::thread other([&] { second = b.call("cf_lint_text", body).size(); });
      const size_t first = a.call("cf_lint_text", body).size();
      other.join();
      return first + second;
    }));
  }
  {
    const std::string file_text = article(183'000);
    fs::create_directories(base / "files");
    const fs::path file = base / "files" / "article.md";
    std::ofstream(file, std::ios::binary) << file_text;
    Program app(veltora, base / "lint-file");
    Client client(app.port(), app.token());
    client.call("ping", "{}");
    g_rows.push_back(measure(app.pid(), fmt::format("cf_lint_file {:.1f} MB", file_text.size() / 1e6), [&] {
      return client.call("cf_lint_file", nlohmann::json({{"path", file.string()}}).dump()).size();
    }));
  }
}

void mcp_case(const fs::path& cv_mcp, const fs::path& base) {
  const fs::path data = base / "mcp";
  fs::create_directories(data / "veltora");
  {
    auto pool = veltora::db::DbPool::open(veltora::db::PoolOptions::read_write(data / "veltora" / "corvane.db"));
    auto conn = pool.acquire();
    veltora::db::run_migrations(*conn, veltora::db::embedded_migrations());
  }
  const std::string text = article(kArticleLines);
  const std::string call =
      nlohmann::json({{"jsonrpc", "2.0"},
                      {"id", 2},
                      {"method", "tools/call"},
                      {"params", {{"name", "cf_lint_text"}, {"arguments", {{"body", text}}}}}})
          .dump();
  McpProgram mcp(cv_mcp, data);
  mcp.exchange(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_meta","arguments":{}}})");
  g_rows.push_back(measure(mcp.pid(), "cv_mcp cf_lint_text 15.5 MB (answer line)", [&] {
    const std::string line = mcp.exchange(call);
    if (line.find("\"isError\":false") == std::string::npos) throw std::runtime_error(line.substr(0, 300));
    return line.size();
  }));
}

void detail_cases(const fs::path& veltora, const fs::path& base) {
  veltora::bench::HistoryShape shape{.rounds = 26, .platforms = 14};
  fmt::print("Generating or reusing {} answers ...\n", shape.answers());
  std::fflush(stdout);
  veltora::bench::ProbeHistory history = veltora::bench::probe_history(shape);
  const fs::path home = base / "detail";
  veltora::bench::copy_with_speed_indexes(history, home / "veltora" / "corvane.db");
  const std::string project = history.project_ids.front();
  const std::string project_arg = fmt::format(R"({{"projectId":"{}"}})", project);
  const std::string all_arg = fmt::format(R"({{"projectId":"{}","limit":-1}})", project);

  fmt::print("Every answer of {} through the bridge, load {}\n", history.answers, load_average());
  Program app(veltora, home);
  Client client(app.port(), app.token());
  client.call("get_metrics", project_arg);  // waits for the start-up's refresh
  std::this_thread::sleep_for(std::chrono::seconds(2));

  Pinger pinger(app);
  for (const char* name : {"get_question_detail limit -1", "get_question_detail limit -1, again"}) {
    size_t rows = 0;
    pinger.start();
    Row row = measure(
        app.pid(), name, [&] { return client.call("get_question_detail", all_arg); },
        [&](const std::string& answer) {
          for (size_t at = answer.find("\"snapshotId\""); at != std::string::npos;
               at = answer.find("\"snapshotId\"", at + 1)) {
            ++rows;
          }
        });
    row.note = fmt::format("{} rows, longest ping {:.0f} ms", rows, pinger.finish());
    g_rows.push_back(row);
  }
  g_rows.push_back(measure(app.pid(), "export_detail_csv (file)", [&] {
    const auto path = nlohmann::json::parse(client.call("export_detail_csv", project_arg)).get<std::string>();
    return fs::file_size(path);
  }));
  g_rows.push_back(measure(app.pid(), "export_csv (file)", [&] {
    const auto path = nlohmann::json::parse(client.call("export_csv", project_arg)).get<std::string>();
    return fs::file_size(path);
  }));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path veltora = argc > 1 ? fs::path(argv[1]) : fs::path(VELTORA_BENCH_VELTORA);
  const fs::path cv_mcp = argc > 2 ? fs::path(argv[2]) : fs::path(VELTORA_BENCH_CV_MCP);
  const fs::path base = fs::temp_directory_path() / fmt::format("veltora-bench-large-answers-{}", ::getpid());
  fs::create_directories(base);
  const std::string only = argc > 3 ? argv[3] : "";
  try {
    if (only.empty() || only == "lint") lint_cases(veltora, base);
    if (only.empty() || only == "mcp") mcp_case(cv_mcp, base);
    if (only.empty() || only == "answers") detail_cases(veltora, base);
  } catch (const std::exception& e) {
    fmt::print(stderr, "failed: {}\n", e.what());
    fs::remove_all(base);
    return 1;
  }
  fmt::print("\nload {}\n{:<44} {:>8} {:>10} {:>10} {:>10} {:>12}  {}\n", load_average(), "call", "seconds",
             "answer MB", "peak +MB", "held +MB", "resident MB", "");
  for (const Row& r : g_rows) {
    fmt::print("{:<44} {:>8.2f} {:>10.1f} {:>10.1f} {:>10.1f} {:>12.1f}  {}\n", r.name, r.seconds, r.answer_mb,
               r.peak_mb, r.held_mb, r.resident_mb, r.note);
  }
  fs::remove_all(base);
  return 0;
}
