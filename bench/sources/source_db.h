#pragma once
// The source-map benchmark database: the metrics benchmark history (about 110,000 analysed answers
// of 3 KB) with 8 cited URLs per answer drawn from 50,000 URLs on 5,000 hosts, every host already
// classified. Kept beside the history and reused while that is unchanged.

#include <fmt/format.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../metrics/probe_history.h"
#include "database/pool.h"
#include "database/settings.h"

namespace veltora::bench {

inline constexpr int kHosts = 5000;
inline constexpr int kUrlsPerHost = 10;
inline constexpr int kCitationsPerAnswer = 8;

struct SourceDb {
  std::filesystem::path path;
  std::string project_id;
};

// The file with (`indexed`) or without the speed indexes the program's start-up builds.
inline void set_speed_indexes(const std::filesystem::path& path, bool indexed) {
  auto pool = db::DbPool::open(db::PoolOptions::read_write(path));
  auto conn = pool.acquire();
  if (indexed) {
    db::ensure_speed_indexes(*conn);
  } else {
    drop_speed_indexes(*conn);
  }
}

// A copy of the history with its citation lists replaced and every host classified; reused while
// the history is unchanged.
inline SourceDb source_db() {
  ProbeHistory history = probe_history(HistoryShape{});
  SourceDb out{history.path, history.project_ids.front()};
  out.path.replace_extension(".sources.db");
  if (std::filesystem::exists(out.path)) {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(out.path));
    if (db::get_setting(pool, "bench_sources").value_or("") == "1") return out;
    pool.close();
    std::filesystem::remove(out.path);
  }
  auto tmp = out.path;
  tmp += ".partial";
  std::filesystem::copy_file(history.path, tmp, std::filesystem::copy_options::overwrite_existing);
  {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(tmp));
    auto conn = pool.acquire();
    db::Transaction tx(*conn);
    std::mt19937 rng(11);
    std::vector<std::string> ids;
    {
      auto st = conn->prepare("SELECT id FROM answer_snapshots");
      while (st.step()) ids.push_back(st.text(0));
    }
    auto update = conn->prepare("UPDATE answer_snapshots SET citations = ? WHERE id = ?");
    for (const std::string& id : ids) {
      std::string list = "[";
      for (int i = 0; i < kCitationsPerAnswer; ++i) {
        if (i) list += ",";
        list += fmt::format("\"https://www.site{}.example/page/{}\"", rng() % kHosts, rng() % kUrlsPerHost);
      }
      update.bind_all(list + "]", id).run();
      update.reset();
    }
    auto classify = conn->prepare("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, '新闻媒体')");
    for (int h = 0; h < kHosts; ++h) {
      classify.bind_all(fmt::format("dclass:site{}.example", h)).run();
      classify.reset();
    }
    conn->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('bench_sources', '1')");
    tx.commit();
  }
  std::filesystem::rename(tmp, out.path);
  return out;
}

}  // namespace veltora::bench
