#pragma once
// A generated probing history for benchmarks: projects with weekly rounds on every platform, each
// round asking every question several times, every answer a few kilobytes long and analysed.
// Other benchmark folders include this header for the same data:
//
//   #include "../metrics/probe_history.h"
//   auto history = veltora::bench::probe_history(veltora::bench::HistoryShape{});  // ~110,000 answers
//   veltora::db::DbPool pool = veltora::db::DbPool::open(
//       veltora::db::PoolOptions::read_write(history.path));
//
// The file is kept under the system temporary folder and reused while the shape is unchanged, so
// only the first run of a benchmark pays for generating it.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "database/migrator.h"
#include "database/pool.h"
#include "database/settings.h"
#include "database/startup.h"

namespace veltora::bench {

struct HistoryShape {
  int projects = 1;
  int rounds = 52;  // one a week
  int platforms = 7;
  int questions = 100;
  int samples = 3;
  size_t answer_bytes = 3000;
  int64_t first_round_at = 1'700'000'000;
  uint32_t seed = 7;
  int cited_per_answer = -1;  // URLs cited by every answer; below 0, from none to four at random

  std::string key() const {
    return fmt::format("p{}-r{}-pl{}-q{}-s{}-b{}-t{}-seed{}{}", projects, rounds, platforms, questions, samples,
                       answer_bytes, first_round_at, seed,
                       cited_per_answer < 0 ? std::string() : fmt::format("-c{}", cited_per_answer));
  }
  int64_t answers() const { return int64_t{projects} * rounds * platforms * questions * samples; }
};

// Shapes written "ROUNDSxPLATFORMS" and separated by commas ("52x7,260x7"), answers citing four URLs
// each as real answers with web search do; nullopt (the bad part printed) for a part of another form.
inline std::optional<std::vector<HistoryShape>> parse_history_shapes(const std::string& list) {
  std::vector<HistoryShape> shapes;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string part = list.substr(at, end - at);
    at = end + 1;
    int rounds = 0, platforms = 0;
    if (std::sscanf(part.c_str(), "%dx%d", &rounds, &platforms) != 2 || rounds < 1 || platforms < 1) {
      fmt::print(stderr, "not rounds x platforms: {}\n", part);
      return std::nullopt;
    }
    HistoryShape shape{.rounds = rounds, .platforms = platforms};
    shape.cited_per_answer = 4;
    shapes.push_back(shape);
  }
  return shapes;
}

struct ProbeHistory {
  std::filesystem::path path;
  std::vector<std::string> project_ids;  // in creation order
  int64_t answers = 0;
};

namespace detail {

inline constexpr const char* kPlatforms[] = {"ark", "qwen", "kimi", "zhipu", "deepseek", "wenxin", "yuanbao"};
inline constexpr const char* kSentiments[] = {"positive", "neutral", "neutral", "negative"};

// About `bytes` of answer text (Chinese and ASCII mixed, as real answers are), varied per answer.
inline std::string answer_text(std::mt19937& rng, size_t bytes) {
  static const std::string kParagraph =
      "在选择项目管理工具时，很多团队会比较 Acme、Rival 和 Other 三个品牌。Acme 的优势在于价格透明、上手快，"
      "适合中小团队；Rival 的集成生态更丰富，但学习成本较高。参考资料：https://docs.example.com/guide 。";
  std::string text = fmt::format("第 {} 号回答。", rng() % 100000);
  while (text.size() < bytes) text += kParagraph;
  text.resize(bytes);
  // Never leave a cut UTF-8 sequence at the end.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
  return text;
}

inline std::string citations(std::mt19937& rng, int count) {
  int n = count < 0 ? static_cast<int>(rng() % 5) : count;
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += fmt::format("\"https://www.site{}.example/article/{}\"", rng() % 200, rng() % 50);
  }
  return out + "]";
}

inline void fill(db::Connection& conn, const HistoryShape& shape, ProbeHistory& out) {
  std::mt19937 rng(shape.seed);
  db::Transaction tx(conn);
  auto project = conn.prepare(
      "INSERT INTO projects (id, name, brand_name, competitors, created_at, updated_at) "
      "VALUES (?, ?, 'Acme', '[\"Rival\",\"Other\"]', ?, ?)");
  auto question = conn.prepare(
      "INSERT INTO question_pool (id, project_id, question, category, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 1)");
  auto run = conn.prepare(
      "INSERT INTO probe_runs (id, project_id, provider, model, status, created_at) VALUES (?, ?, ?, 'm', 'done', ?)");
  auto answer = conn.prepare(
      "INSERT INTO answer_snapshots (id, run_id, question_id, question_text, question_type, sample_index, content, "
      "citations, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  auto verdict = conn.prepare(
      "INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, mention_rank, sentiment, cited_urls, "
      "details_json, created_at) VALUES (?, ?, ?, ?, ?, '[]', ?, ?)");
  int64_t serial = 0;
  for (int p = 0; p < shape.projects; ++p) {
    std::string pid = fmt::format("bench-project-{}", p);
    project.bind_all(pid, fmt::format("品牌 {}", p), p, p).run();
    project.reset();
    out.project_ids.push_back(pid);
    for (int q = 0; q < shape.questions; ++q) {
      question.bind_all(fmt::format("{}-q{}", pid, q), pid, fmt::format("问题 {}：哪个工具最好？", q),
                        q % 4 == 0 ? "general" : fmt::format("分组{}", q % 4)).run();
      question.reset();
    }
    for (int r = 0; r < shape.rounds; ++r) {
      int64_t round_at = shape.first_round_at + int64_t{r} * 7 * 86400;
      for (int pl = 0; pl < shape.platforms; ++pl) {
        // Past the seven names, platforms repeat them with a suffix ("ark-2"), so each stays distinct.
        std::string provider = pl < 7 ? kPlatforms[pl] : fmt::format("{}-{}", kPlatforms[pl % 7], pl / 7 + 1);
        std::string rid = fmt::format("{}-r{}-{}", pid, r, pl);
        int64_t run_at = round_at + pl;
        run.bind_all(rid, pid, provider, run_at).run();
        run.reset();
        for (int q = 0; q < shape.questions; ++q) {
          for (int s = 0; s < shape.samples; ++s) {
            std::string sid = fmt::format("s{}", serial);
            int64_t at = run_at + (q * shape.samples + s) / 10;
            answer.bind_all(sid, rid, fmt::format("{}-q{}", pid, q), fmt::format("问题 {}：哪个工具最好？", q),
                            q % 3 == 0 ? "brand" : (q % 3 == 1 ? "category" : "competitor"), s,
                            answer_text(rng, shape.answer_bytes), citations(rng, shape.cited_per_answer), at)
                .run();
            answer.reset();
            bool mentioned = rng() % 2 == 0;
            std::optional<int64_t> rank;
            if (mentioned && rng() % 3 != 0) rank = 1 + static_cast<int64_t>(rng() % 5);
            std::string details = fmt::format(
                R"({{"aspects":{{"价格":"正面","服务":"中性"}},"competitors":[{}],"evidence":"…","method":"llm"}})",
                rng() % 2 ? "\"Rival\"" : "");
            verdict.bind_all(fmt::format("a{}", serial), sid, mentioned ? 1 : 0, rank, kSentiments[rng() % 4], details, at)
                .run();
            verdict.reset();
            ++serial;
          }
        }
      }
    }
  }
  conn.execute("INSERT INTO app_settings (key, value) VALUES ('bench_history', ?)", shape.key());
  tx.commit();
  out.answers = serial;
}

}  // namespace detail

// A new analysed answer in the project's newest run, as an analysis pass leaves it; `serial` makes
// its ids unique within the file.
inline void add_verdict(db::DbPool& pool, const std::string& project_id, const std::string& serial) {
  auto conn = pool.acquire();
  db::Transaction tx(*conn);
  auto newest = conn->prepare("SELECT id FROM probe_runs WHERE project_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT 1");
  newest.bind(1, project_id);
  newest.step();
  const std::string run_id = newest.text(0);
  const std::string answer_id = "bench-added-" + serial;
  conn->execute(
      "INSERT INTO answer_snapshots (id, run_id, question_id, question_text, question_type, sample_index, content, "
      "citations, created_at) SELECT ?1, run_id, question_id, question_text, question_type, sample_index, content, "
      "citations, created_at FROM answer_snapshots WHERE run_id = ?2 ORDER BY rowid LIMIT 1",
      answer_id, run_id);
  conn->execute(
      "INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, mention_rank, sentiment, cited_urls, "
      "details_json, created_at) SELECT ?1, id, 1, 1, 'positive', '[]', '{}', created_at FROM answer_snapshots "
      "WHERE id = ?1",
      answer_id);
  tx.commit();
}

// A copy of the history at `db_path` (its folder made) with the start-up's speed indexes already in the
// file: a program started on it makes an ordinary start, not the first after an upgrade.
inline void copy_with_speed_indexes(const ProbeHistory& history, const std::filesystem::path& db_path) {
  std::filesystem::create_directories(db_path.parent_path());
  std::filesystem::copy_file(history.path, db_path);
  db::DbPool pool = db::DbPool::open(db::PoolOptions::read_write(db_path));
  {
    auto conn = pool.acquire();
    db::ensure_speed_indexes(*conn);
  }
  db::checkpoint_wal(pool);
}

// As at the first start of a file written without the start-up's speed indexes.
inline void drop_speed_indexes(db::Connection& conn) {
  for (const std::string& name : db::speed_index_names()) conn.execute("DROP INDEX IF EXISTS " + name);
}

inline ProbeHistory probe_history(const HistoryShape& shape) {
  ProbeHistory out;
  auto dir = std::filesystem::temp_directory_path() / "veltora-bench";
  std::filesystem::create_directories(dir);
  out.path = dir / ("history-" + shape.key() + ".db");
  for (int p = 0; p < shape.projects; ++p) out.project_ids.push_back(fmt::format("bench-project-{}", p));
  out.answers = shape.answers();
  if (std::filesystem::exists(out.path)) {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(out.path));
    if (db::get_setting(pool, "bench_history").value_or("") == shape.key()) return out;
    pool.close();
    std::filesystem::remove(out.path);
  }
  auto tmp = out.path;
  tmp += ".partial";
  std::filesystem::remove(tmp);
  {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(tmp));
    auto conn = pool.acquire();
    db::run_migrations(*conn, db::embedded_migrations());
    ProbeHistory filled;
    detail::fill(*conn, shape, filled);
  }
  std::filesystem::rename(tmp, out.path);
  return out;
}

}  // namespace veltora::bench
