// The MCP server's probe tools on a project of 1,000 questions (the metrics generator's database,
// 4 weekly rounds on 7 platforms, 84,000 analysed answers): the answer time of `start_probe` and of
// one `get_probe_status` count, measured over the server's own pipes. The platforms' stored base
// URLs point at a closed local port, so the background rounds never leave the host; each server
// is ended after its measurement and its round's rows are closed before the next start.
//
//   build/bench/bench/bench_probe_start [path/to/cv_mcp]
//
// Goals (release build): start_probe under 100 ms, get_probe_status under 20 ms.

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../metrics/probe_history.h"
#include "auth/crypto.h"
#include "auth/vault.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

class Server {
 public:
  explicit Server(const std::string& program) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Server() {
    ::close(in_);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  // One tools/call; the tool result's text.
  std::string call(const std::string& name, const json& arguments) {
    json request = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", "tools/call"},
                    {"params", {{"name", name}, {"arguments", arguments}}}};
    std::string line = request.dump() + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
    while (pending_.find('\n') == std::string::npos) {
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("cv_mcp ended");
      pending_.append(chunk, static_cast<size_t>(n));
    }
    size_t lf = pending_.find('\n');
    json answer = json::parse(pending_.substr(0, lf));
    pending_.erase(0, lf + 1);
    return answer.at("result").at("content").at(0).at("text").get<std::string>();
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int id_ = 0;
  std::string pending_;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltora;
  const std::string program = argc > 1 ? argv[1] : VELTORA_BENCH_CV_MCP;
  bench::HistoryShape shape;
  shape.questions = 1000;
  shape.rounds = 4;
  auto history = bench::probe_history(shape);

  // A copy to write into: switch, keys, automation rows.
  fs::path base = fs::temp_directory_path() / fmt::format("veltora-bench-probe-{}", ::getpid());
  fs::create_directories(base / "veltora");
  fs::copy_file(history.path, base / "veltora" / "corvane.db");
  ::setenv("VLTR_DATA_DIR", base.c_str(), 1);
  ::setenv("VLTR_LEGACY_KEY_FILE", (base / "master.key").c_str(), 1);
  ::setenv("VLTR_KEYRING_SERVICE", "veltora-bench-probe", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  auth::set_master_key_creation(true);
  const auth::MasterKey key = auth::master_key_for_saving();
  {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(base / "veltora" / "corvane.db"));
    pool.execute("INSERT OR REPLACE INTO app_settings(key, value) VALUES('openapi_write_enabled', 'true')");
    pool.execute("INSERT OR REPLACE INTO app_settings(key, value) VALUES('automation_budget_yuan', '100000')");
    pool.execute("UPDATE question_pool SET enabled = 1");
    for (const char* id : {"deepseek", "qwen"}) {
      pool.execute("INSERT OR REPLACE INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) "
                   "VALUES (?, ?, '', 'http://127.0.0.1:9', 1)",
                   id, auth::encrypt_secret(key, "sk-bench"));
    }
    pool.close();
  }

  std::vector<double> starts;
  std::vector<double> counts;
  for (int i = 0; i < 5; ++i) {
    {
      Server server(program);
      server.call("get_meta", json::object());  // opens the database
      auto start = Clock::now();
      std::string text = server.call("start_probe", {{"project", history.project_ids[0]}, {"sampleCount", 3}});
      starts.push_back(ms_since(start));
      json started = json::parse(text, nullptr, false);
      if (!started.is_object() || !started.contains("taskId")) {
        fmt::print(stderr, "start_probe failed: {}\n", text);
        return 1;
      }
      start = Clock::now();
      server.call("get_probe_status", {{"taskId", started.at("taskId")}});
      counts.push_back(ms_since(start));
    }
    // The server is gone with its round; the next start must not meet its rows as a round in progress.
    auto pool = db::DbPool::open(db::PoolOptions::read_write(base / "veltora" / "corvane.db"));
    pool.execute("UPDATE probe_runs SET status = 'interrupted' WHERE status = 'running'");
    pool.close();
  }
  std::sort(starts.begin(), starts.end());
  std::sort(counts.begin(), counts.end());
  fmt::print("start_probe       median {:7.1f} ms (min {:.1f}, max {:.1f}), 1,000 questions x 2 platforms x 3\n",
             starts[2], starts.front(), starts.back());
  fmt::print("get_probe_status  median {:7.1f} ms (min {:.1f}, max {:.1f})\n", counts[2], counts.front(), counts.back());
  fs::remove_all(base);
  return 0;
}
