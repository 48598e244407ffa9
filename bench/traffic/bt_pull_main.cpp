// The panel log pull against a local panel on 127.0.0.1 (no fake of the test tree: a few handlers
// here), measuring peak RSS and time:
//   build/bench/bench/bench_bt_pull whole-read   200 MiB through GetFileBody (download refused):
//                                                goal peak RSS under 100 MB
//   build/bench/bench/bench_bt_pull download     a 2 GiB sparse file through /download: RSS flat,
//                                                throughput printed
// One mode per run: peak RSS is per process. The import afterwards refuses both files (no log line
// in zeros; the whole-read file is real lines and is imported), which is not what is measured.

#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base64.h"
#include "core/uuid.h"
#include "database/startup.h"
#include "scheduler/scheduler.h"
#include "traffic/bt_pull.h"
#include "traffic/panel_settings.h"

namespace {

namespace fs = std::filesystem;

long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

constexpr int64_t kWholeReadBytes = int64_t{200} << 20;
constexpr int64_t kDownloadBytes = int64_t{2} << 30;

// The raw log bytes at [offset, offset + n) of an endless repetition of one line.
std::string log_bytes(int64_t offset, size_t n) {
  static const std::string kLine =
      "1.2.3.4 - - [10/May/2024:08:00:00 +0800] \"GET /p HTTP/1.1\" 200 2326 \"-\" \"GPTBot/1.1\"\n";
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    const size_t at = static_cast<size_t>((offset + static_cast<int64_t>(out.size())) % kLine.size());
    out.append(kLine, at, std::min(kLine.size() - at, n - out.size()));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "whole-read";
  const bool whole = mode == "whole-read";
  const int64_t size = whole ? kWholeReadBytes : kDownloadBytes;

  const fs::path dir = fs::temp_directory_path() / ("veltora-bench-" + veltora::new_uuid_v4());
  fs::create_directories(dir / "data");
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const fs::path key_file = dir / "master.key";
  std::ofstream(key_file, std::ios::binary).write(std::string(32, 'k').data(), 32);
  setenv("VLTR_LEGACY_KEY_FILE", key_file.c_str(), 1);
  setenv("VLTR_KEYRING_SERVICE", ("veltora-bench-" + veltora::new_uuid_v4()).c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
  auto db = veltora::db::init_database(dir / "data", veltora::scheduler::new_scheduler_object);
  if (!db) return 1;

  const fs::path sparse = dir / "sparse.log";
  if (!whole) {
    std::ofstream(sparse).close();
    fs::resize_file(sparse, static_cast<uintmax_t>(size));
  }

  httplib::Server server;
  server.Post("/files", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("action") == "GetFileBody") {
      // {"status":true,"data":"<Base64>"} made on the fly, 3 MiB of file at a time.
      res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
        constexpr size_t kStep = 3 << 20;
        if (offset == 0) sink.write("{\"status\":true,\"data\":\"", 23);
        static int64_t done = 0;
        if (offset == 0) done = 0;
        if (done >= size) {
          sink.write("\"}", 2);
          sink.done();
          return true;
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(kStep, size - done));
        const std::string raw = log_bytes(done, n);
        const std::string text = veltora::base64_encode({reinterpret_cast<const uint8_t*>(raw.data()), raw.size()});
        done += static_cast<int64_t>(n);
        return sink.write(text.data(), text.size());
      });
      return;
    }
    res.set_content(fmt::format(R"({{"PATH":"/www/wwwlogs/","FILES":["big.log;{};1700000000;-rw-r--r--"],"DIR":[]}})", size),
                    "application/json");
  });
  server.Get("/download", [&](const httplib::Request&, httplib::Response& res) {
    if (whole) {
      res.status = 404;
      return;
    }
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               static std::ifstream in(sparse, std::ios::binary);
                               std::string buf(std::min<size_t>(length, 1 << 20), '\0');
                               in.seekg(static_cast<std::streamoff>(offset));
                               in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
                               return sink.write(buf.data(), static_cast<size_t>(in.gcount()));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  veltora::traffic::save_bt_panel_config(db->pool, fmt::format("http://127.0.0.1:{}", port), "bench-key", false);
  const long before = peak_rss_mb();
  const auto start = std::chrono::steady_clock::now();
  std::string outcome = "imported";
  try {
    veltora::traffic::pull_bt_log_file(db->pool, "default", "big.log");
  } catch (const std::exception& e) {
    outcome = e.what();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("mode {}: {} MiB in {:.2f} s ({:.0f} MiB/s incl. import), peak RSS {} MB (before {} MB); {}\n", mode,
             size >> 20, seconds, static_cast<double>(size >> 20) / seconds, peak_rss_mb(), before,
             outcome);
  server.stop();
  listener.join();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
