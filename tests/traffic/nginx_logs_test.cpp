// Real logs: Debian's nginx on 127.0.0.1 (its own prefix and configuration in a temporary folder)
// writes a plain and a gzip-buffered combined log, driven by curl under two time zones and rotated by
// logrotate. Every resulting file is imported through the bridge, and the summed counts must equal
// those a short Python program computes from the same files read with `zcat -f`.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "commands/groups.h"
#include "projects/project_bridge.h"
#include "traffic/sqlite_tool.h"

extern char** environ;

namespace veltora::testing {
namespace {

using nlohmann::json;

// Looks on the PATH first and then in /usr/sbin, which an ordinary user's PATH often leaves out
// although the daemons are installed there.
bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1 || test -x /usr/sbin/" + name).c_str()) == 0;
}

// Returns either a bare name, which posix_spawnp then looks up on the PATH, or the absolute path
// as the fallback.
std::string nginx_binary() { return std::system("command -v nginx >/dev/null 2>&1") == 0 ? "nginx" : "/usr/sbin/nginx"; }


// Only opens and closes a connection. No request is sent, so polling with it adds no line to the
// access logs, whose exact number the test checks.
bool can_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Binding to ::1 with port 0 takes any free port, so it fails only when the machine has no usable
// IPv6 loopback, as in some containers. The answer decides nginx's second listen line, the extra
// curl call and the expected line count, and these three must agree.
bool ipv6_loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A failed ASSERT leaves this function only. The caller carries on with its next step, though the
// test is already marked as failed.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// One nginx in single-process mode (so it never changes user and serves files from our folder).
class Nginx {
 public:
  // Writes the pages and the configuration, starts nginx and waits until it accepts connections.
  // Nothing is thrown when the start fails, so callers check running() before they send requests.
  Nginx(const std::filesystem::path& prefix, const std::string& tz, bool v6) : prefix_(prefix), port_(testing::free_loopback_port()) {
    for (const char* dir : {"conf", "logs", "html/blog", "tmp"}) std::filesystem::create_directories(prefix / dir);
    write_file(prefix / "html/index.html", "home\n");
    write_file(prefix / "html/blog/a.html", "post\n");
    const std::string p = prefix.string();
    // With the daemon and the master process both off, the spawned process is the server itself.
    // So pid_ is the right target for the signals sent by stop() and by logrotate's postrotate
    // script, and waitpid can collect it.
    std::string conf = "daemon off;\nmaster_process off;\npid " + p + "/nginx.pid;\nevents { worker_connections 64; }\n";
    conf += "http {\n";
    // nginx creates these folders at start. Keeping them under the prefix means no write access to
    // the system-wide defaults is needed.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf += std::string("  ") + t + "_temp_path " + p + "/tmp/" + t + ";\n";
    }
    conf += "  access_log " + p + "/logs/access.log combined;\n";
    // The same requests go to both logs, but here lines collect in a buffer and each flush writes
    // a gzip member of its own. The file is therefore a chain of members, and a reader that stops
    // after the first one would lose lines.
    conf += "  access_log " + p + "/logs/access_gz.log combined gzip=1 buffer=4k flush=1s;\n";
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n";
    if (v6) conf += "    listen [::1]:" + std::to_string(port_) + ";\n";
    // /boom gives the test a 5xx status on demand. The 404 answers come from paths that have no
    // file under html.
    conf += "    root " + p + "/html;\n    location = /boom { return 500; }\n  }\n}\n";
    write_file(prefix / "conf/nginx.conf", conf);

    const std::string binary = nginx_binary();
    // The -e option sends even the messages written before the configuration is read to this file,
    // which serve() prints when the start fails.
    std::vector<std::string> args = {binary, "-p", p, "-c", p + "/conf/nginx.conf", "-e", p + "/logs/error.log"};
    // The pointers refer to the strings in args, which must stay unchanged until the spawn call
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // nginx keeps TZ from its environment and writes local times with it.
    std::string tz_env = "TZ=" + tz;
    // envp replaces the whole environment, so the child gets just TZ and this PATH and nothing
    // from the shell that runs the tests.
    std::string path_env = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {tz_env.data(), path_env.data(), nullptr};
    if (::posix_spawnp(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), envp) != 0) pid_ = -1;
    // Waits at most 200 rounds of 50 ms, about ten seconds, and ends at the first accepted
    // connection or at once if the spawn failed.
    for (int i = 0; i < 200 && pid_ > 0 && !can_connect(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Nginx() { stop(); }
  bool running() const { return pid_ > 0 && can_connect(port_); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Graceful stop: the gzip log's buffer is flushed on the way out.
  void stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop(). The check
    // also matters because kill() with a pid of -1 would signal every process the user is allowed
    // to signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    // Waiting for the exit means both logs are complete on disk before the test opens them.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path prefix_;
  int port_;
  pid_t pid_ = -1;
};

// The independent count: the same tables, written again in Python over `zcat -f` of every file.
constexpr const char* kReference = R"PY(
import sys, re, json, datetime
CRAWLERS = [("bytespider","Bytespider"),("petalbot","PetalBot"),("baiduspider","Baiduspider"),("gptbot","GPTBot"),
  ("oai-searchbot","OAI-SearchBot"),("chatgpt-user","ChatGPT-User"),("claude-searchbot","Claude-SearchBot"),
  ("claudebot","ClaudeBot"),("claude-user","Claude-User"),("perplexitybot","PerplexityBot"),
  ("perplexity-user","Perplexity-User"),("google-extended","Google-Extended"),("googleother","GoogleOther"),
  ("applebot-extended","Applebot-Extended"),("amazonbot","Amazonbot"),("meta-externalagent","Meta-ExternalAgent"),
  ("ccbot","CCBot")]
REFS = [("chatgpt.com","ChatGPT"),("chat.openai.com","ChatGPT"),("perplexity.ai","Perplexity"),("doubao.com","豆包"),
  ("yiyan.baidu.com","文心一言"),("kimi.moonshot.cn","Kimi"),("kimi.com","Kimi"),("chatglm.cn","智谱清言"),
  ("yuanbao.tencent.com","腾讯元宝"),("copilot.microsoft.com","Copilot"),("gemini.google.com","Gemini"),
  ("chat.deepseek.com","DeepSeek"),("deepseek.com","DeepSeek")]
LINE = re.compile(r'^\S+ \S+ \S+ \[([^\]]+)\] "([^"]*)" (\S+) \S+ "([^"]*)" "([^"]*)"$')
out = {"total": 0, "parsed": 0, "crawler": 0, "referrer": 0, "bots": {}, "referrers": {}, "botDays": {},
       "refDays": {}, "allDays": {}, "botHours": [0] * 24, "botStatus": {}, "allStatus": {}}
def bump(d, k):
  d[k] = d.get(k, 0) + 1
def klass(s):
  return "%dxx" % (int(s) // 100) if s.isdigit() and 200 <= int(s) <= 599 else "other"
for raw in sys.stdin.buffer:
  out["total"] += 1
  m = LINE.match(raw.decode("utf-8").rstrip("\n"))
  if not m:
    continue
  t, request, status, referer, agent = m.groups()
  when = datetime.datetime.strptime(t, "%d/%b/%Y:%H:%M:%S %z")
  day = when.strftime("%Y-%m-%d")
  out["parsed"] += 1
  bump(out["allDays"], day)
  bump(out["allStatus"], klass(status))
  bot = next((name for token, name in CRAWLERS if token in agent.lower()), None)
  if bot:
    out["crawler"] += 1
    bump(out["bots"], bot)
    bump(out["botDays"], day + "|" + bot)
    out["botHours"][when.hour] += 1
    bump(out["botStatus"], klass(status))
    continue
  host = referer.strip().lower()
  if "://" in host:
    host = host.split("://", 1)[1]
  host = host.split("/")[0].split(":")[0]
  if host.startswith("www."):
    host = host[4:]
  source = next((s for d, s in REFS if host == d or host.endswith("." + d)), None)
  if source:
    out["referrer"] += 1
    bump(out["referrers"], source)
    bump(out["refDays"], day + "|" + source)
print(json.dumps(out, ensure_ascii=False))
)PY";

// Runs nginx, curl and logrotate to produce the files. The base class supplies the bridge, here
// with the project and traffic commands, through which the test imports them.
class NginxLogs : public ProjectBridgeTest {
 protected:
  NginxLogs() : ProjectBridgeTest({project_commands(), traffic_commands()}) {}

  // Every kind of request the parser must survive, sent once.
  void drive(const Nginx& nginx, bool v6) {
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.port());
    const std::string curl = "curl -s -o /dev/null --max-time 10 ";
    // The test's per_life counts these 14 calls, so adding or removing one means changing that
    // number too. nginx logs a quote as \x22 and bytes above 126 as \xHH, so the awkward agent and
    // path still give one line with its quotes in balance. The GPTBot call with a ChatGPT referer
    // checks that a crawler hit is not also counted as a referral.
    const std::vector<std::string> calls = {
        "-A 'Mozilla/5.0 (compatible; GPTBot/1.1)' '" + base + "/blog/a.html?x=1'",
        "-A 'Mozilla \"quoted\" ClaudeBot/1.0' '" + base + "/blog/a.html'",
        "-A 'Bytespider' '" + base + "/missing/page'",
        "-A 'PerplexityBot/1.0' '" + base + "/boom'",
        "-A 'GPTBot/1.1' -e 'https://chatgpt.com/' '" + base + "/'",
        "-A 'Firefox' -e 'HTTPS://WWW.CHATGPT.COM/c/1' '" + base + "/index.html'",
        "-A 'Firefox' -e 'https://www.Perplexity.AI/search?q=1' '" + base + "/blog/a.html?utm=ai'",
        "-A 'Firefox' -e 'https://sub.chat.deepseek.com/' '" + base + "/docs/x'",
        "-A 'Firefox' -e 'https://kimi.com:443/x' '" + base + "/landing?a=1'",
        "-A 'Firefox' '" + base + "/'",
        "-X OPTIONS --request-target '*' '" + base + "/'",
        "-A 'CCBot/2.0' --request-target '" + base + "/abs?q=1' '" + base + "/'",
        "-A 'Amazonbot/0.1' --request-target \"$(printf '/\\344\\270\\255\\377/x?q=1')\" '" + base + "/'",
        "-A 'GoogleOther' -I '" + base + "/blog/'",
    };
    // Without -f, curl exits with 0 on a 404 or 500 as well, so run() fails only when the transfer
    // itself did.
    for (const auto& call : calls) run(curl + call);
    if (v6) run(curl + "-A 'meta-externalagent/1.1' 'http://[::1]:" + std::to_string(nginx.port()) + "/'");
  }

  void rotate(const std::filesystem::path& prefix, const Nginx& nginx) {
    const std::string logs = (prefix / "logs").string();
    // Renaming a log does not stop nginx from writing to it, as it keeps the file open. USR1 makes
    // it open the configured name again. A line that still lands in the renamed file is not lost
    // to the count, since all the files are imported.
    const std::string reopen = "    postrotate\n      kill -USR1 " + std::to_string(nginx.pid()) + "\n    endscript\n";
    // delaycompress leaves the newest rotated file plain until the next rotation. After two
    // rotations there is one plain and one compressed file, so both forms get imported.
    std::string conf = logs + "/access.log {\n    compress\n    delaycompress\n    dateext\n";
    // %s puts the time in seconds into the name. Two rotations within the same second would ask
    // for the same name, which is why serve() pauses before the second.
    conf += "    dateformat -%Y%m%d-%s\n    rotate 10\n" + reopen + "}\n";
    // nginx already compresses this one; compressing it again would hide the lines.
    conf += logs + "/access_gz.log {\n    nocompress\n    dateext\n    dateformat -%Y%m%d-%s\n    rotate 10\n" +
            reopen + "}\n";
    write_file(prefix / "logrotate.conf", conf);
    // -f rotates although the logs are small and new, and -s keeps logrotate's state in the test
    // folder instead of the system's file.
    run("logrotate -f -s '" + (prefix / "logrotate.state").string() + "' '" + (prefix / "logrotate.conf").string() +
        "'");
  }

  // One server life in one time zone: requests, rotation, requests, rotation, requests.
  void serve(const std::filesystem::path& prefix, const std::string& tz, bool v6) {
    Nginx nginx(prefix, tz, v6);
    // A failure here returns from serve(), and the Nginx destructor stops whatever was started.
    ASSERT_TRUE(nginx.running()) << read_file(prefix / "logs/error.log");
    drive(nginx, v6);
    rotate(prefix, nginx);
    drive(nginx, v6);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the next rotation gets another name
    rotate(prefix, nginx);
    drive(nginx, v6);
    nginx.stop();
  }
};

void add_all(json& into, const json& from) {
  // Adds key by key, and a key not yet present starts at 0. With 3 under "GPTBot" already, adding
  // {"GPTBot": 2} leaves 5.
  for (auto& [key, value] : from.items()) into[key] = into.value(key, 0) + value.get<int64_t>();
}

TEST_F(NginxLogs, CountsOfEveryRotatedFileMatchAnIndependentCount) {
  if (!have_tool("nginx") || !have_tool("logrotate")) GTEST_SKIP() << "nginx or logrotate missing";
  const bool v6 = ipv6_loopback();
  std::vector<std::filesystem::path> files;
  for (const std::string tz : {"Asia/Shanghai", "America/Los_Angeles"}) {
    // The slash in a zone name would make a nested folder, so only the part before it is used:
    // nginx-Asia and nginx-America.
    auto prefix = temp() / ("nginx-" + tz.substr(0, tz.find('/')));
    serve(prefix, tz, v6);
    for (const auto& entry : std::filesystem::directory_iterator(prefix / "logs")) {
      // rfind with position 0 is a prefix test. It takes in the live and rotated access logs and
      // leaves out error.log.
      if (entry.path().filename().string().rfind("access", 0) == 0) files.push_back(entry.path());
    }
  }
  // Per zone: two live logs, two rotations of each, the older plain one compressed by logrotate.
  ASSERT_EQ(files.size(), 12u);
  int gzip_files = 0;

  // Has the same keys and shapes as the object the Python program prints, so that the two can be
  // compared as a whole. A key missing on either side would fail the comparison.
  json ours = {{"total", 0},       {"parsed", 0},       {"crawler", 0},      {"referrer", 0},
               {"bots", json::object()}, {"referrers", json::object()}, {"botDays", json::object()},
               {"refDays", json::object()}, {"allDays", json::object()}, {"botHours", std::vector<int64_t>(24, 0)},
               {"botStatus", json::object()}, {"allStatus", json::object()}};
  std::string file_list;
  for (const auto& file : files) {
    const std::string head = read_file(file).substr(0, 2);
    // Looks at the gzip signature and not at the name, because nginx's compressed log ends in .log
    // as well.
    if (head == "\x1f\x8b") ++gzip_files;
    file_list += " '" + file.string() + "'";
    // Each file becomes an import of its own, and the analysis is then read back by its id. The
    // sums below therefore cover what was stored, not just what the import returned.
    json summary = ok("import_traffic_log", {{"projectId", "default"}, {"filePath", file.string()}});
    json doc = ok("get_traffic_analysis", {{"importId", summary["importId"]}});
    ours["total"] = ours["total"].get<int64_t>() + doc["totalLines"].get<int64_t>();
    ours["parsed"] = ours["parsed"].get<int64_t>() + doc["parsedLines"].get<int64_t>();
    ours["crawler"] = ours["crawler"].get<int64_t>() + doc["crawlerHits"].get<int64_t>();
    ours["referrer"] = ours["referrer"].get<int64_t>() + doc["referrerHits"].get<int64_t>();
    for (auto& b : doc["bots"]) add_all(ours["bots"], {{b["bot"].get<std::string>(), b["hits"]}});
    for (auto& r : doc["referrers"]) add_all(ours["referrers"], {{r["source"].get<std::string>(), r["hits"]}});
    for (auto& d : doc["botDaily"]) {
      // Day and bot are joined by "|" exactly as the Python program does it. Another separator
      // would give different keys and fail the comparison.
      add_all(ours["botDays"], {{d["day"].get<std::string>() + "|" + d["bot"].get<std::string>(), d["hits"]}});
    }
    for (auto& d : doc["refDaily"]) {
      add_all(ours["refDays"], {{d["day"].get<std::string>() + "|" + d["source"].get<std::string>(), d["hits"]}});
    }
    const json& extras = doc["extras"];
    for (auto& d : extras["allDays"]) add_all(ours["allDays"], {{d["day"].get<std::string>(), d["hits"]}});
    for (int h = 0; h < 24; ++h) {
      ours["botHours"][h] = ours["botHours"][h].get<int64_t>() + extras["botHours"][h].get<int64_t>();
    }
    add_all(ours["botStatus"], extras["botStatus"]);
    add_all(ours["allStatus"], extras["allStatus"]);
  }
  // Per zone that is the live gzip log, its two rotations and one compressed plain log: 4, and 8
  // for both zones.
  EXPECT_EQ(gzip_files, 8);  // nginx's multi-member logs and logrotate's compressed file, per zone

  write_file(temp() / "reference.py", kReference);
  // zcat -f passes plain files through unchanged, so one loop turns both kinds into a single
  // stream of lines.
  const std::string command = "for f in" + file_list + "; do zcat -f \"$f\"; done | python3 '" +
                              (temp() / "reference.py").string() + "' > '" + (temp() / "reference.json").string() +
                              "'";
  run(command);
  json theirs = json::parse(read_file(temp() / "reference.json"));

  // One server life has three rounds of requests: 3 * 14 = 42 lines per log, or 45 with IPv6. Two
  // logs in two zones make 168 or 180.
  const int per_life = 3 * (14 + (v6 ? 1 : 0));
  EXPECT_EQ(theirs["total"], 2 * 2 * per_life);  // every request in both logs of both zones
  // The JSON library compares integers by value, so the signed sums here match the unsigned
  // numbers that parsing yields.
  EXPECT_EQ(ours, theirs);
  // Equal sums would also hold if both sides had found no crawler at all.
  EXPECT_GT(theirs["crawler"].get<int64_t>(), 0);
  EXPECT_EQ(theirs["referrers"].size(), 4u);  // ChatGPT, Perplexity, DeepSeek, Kimi
  // Both zones' clocks appear: the same requests fall in two different hours.
  int hours_used = 0;
  // Adds 1 for each hour with hits. Shanghai is 15 or 16 hours ahead of Los Angeles, so 12:30 UTC
  // counts as hour 20 in one and as 4 or 5 in the other.
  for (auto& h : theirs["botHours"]) hours_used += h.get<int64_t>() > 0;
  EXPECT_GE(hours_used, 2);
}

}  // namespace
}  // namespace veltora::testing
