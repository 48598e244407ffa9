/*
 * Copies one remote log to local disk and hands it to the importer; settings, name and listing are
 * checked before anything is written locally. The size found in the listing steers the rest: it
 * decides what is refused, bounds the download and caps the whole-read answer. PullFolder owns the
 * target folder and its lock for the rest of pull_bt_log_file, so the import has to finish before
 * that object goes. download and whole_read keep one contract: when they hand over to the next
 * way, no file is left at `local`, because each creates it with O_EXCL. A failed write of the copy
 * throws at once, while a call the panel does not accept only moves the pull on.
 */
#include "traffic/bt_pull.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/charset.h"
#include "core/clock.h"
#include "core/data_dir.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "traffic/bt_client.h"
#include "traffic/bt_panel.h"
#include "traffic/panel_settings.h"
#include "traffic/traffic_store.h"
#include "traffic/whole_read.h"

namespace veltora::traffic {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kLog = "veltora_lib::traffic";
// Also the size of the buffer answer_text allocates, so an answer on disk costs at most 4 MiB of
// memory when it is judged as text.
constexpr size_t kJudgedBodyBytes = 4 << 20;  // a larger answer that is no object is not JSON we can use

struct WholeReadInterface {
  std::string_view label;
  std::string_view path;
};
// Tried in this order by pull_bt_log_file; the first one that writes the file ends the loop.
constexpr WholeReadInterface kWholeRead[] = {{"GetFileBody@files", "files"}, {"GetFileBody@data", "data"}};

std::string errno_text(int err) { return os_error_text(std::error_code(err, std::generic_category())); }

[[noreturn]] void refuse_errno(int err) { throw Refusal(errno_text(err)); }

// A descriptor closed on every way out.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports a failure (a delayed write error shows up here).
  int close_checked() {
    const int f = fd;
    // Cleared before closing, so the destructor cannot close the same number again after another
    // thread has been given it.
    fd = -1;
    return ::close(f) == 0 ? 0 : errno;
  }
};

// Creates the file for writing; never follows a link and never opens what is already there.
int create_exclusive(const fs::path& path, bool readable = false) {
  return ::open(path.c_str(), (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A file without a name in `folder` (O_TMPFILE, else a private name removed at once).
int unnamed_file(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // mkostemp writes the chosen name into `pattern`, which is why the unlink after it removes the
  // right file. The open descriptor keeps the data until it is closed.
  std::string pattern = (folder / ".answer-XXXXXX").string();
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) refuse_errno(errno);
  ::unlink(pattern.c_str());
  return fd;
}

// The folder of one pull, locked while the pull runs and removed with what it holds when the pull
// ends: the copy is not needed once imported, and a failed pull leaves nothing to import.
class PullFolder {
 public:
  explicit PullFolder(const fs::path& base) {
    // Made and locked under the lock of the base folder, so a cleaner never takes it for a leftover.
    Fd guard(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Waits while another pull holds the base lock. `guard` is released when the constructor ends,
    // so pulls queue only for the set-up and then run side by side.
    if (guard.fd < 0 || ::flock(guard.fd, LOCK_EX) != 0) refuse_errno(errno);
    // Done before this pull has a folder of its own, and under the base lock: a folder seen here
    // without a lock cannot be one that another pull has just made and is about to lock.
    remove_leftovers(base);
    std::string pattern = (base / "pull-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) refuse_errno(errno);
    path_ = pattern;
    // The flock lasts as long as this descriptor. `lock_` is a member, so it is closed only after
    // the destructor's body has removed the folder, and a cleaner cannot take the folder
    // meanwhile.
    lock_.fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_.fd < 0 || ::flock(lock_.fd, LOCK_EX) != 0) {
      const int err = errno;
      // The destructor does not run for an object whose constructor throws, so the new folder is
      // removed by hand. errno is saved first because the removal can change it.
      remove();
      refuse_errno(err);
    }
  }
  PullFolder(const PullFolder&) = delete;
  PullFolder& operator=(const PullFolder&) = delete;
  ~PullFolder() { remove(); }
  const fs::path& path() const { return path_; }

 private:
  // A failure is only logged: this runs in the destructor, where a throw would end the process.
  void remove() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) VLOG_WARN(kLog, "[BtPanel] 拉取临时目录 {} 无法删除：{}", path_.string(), os_error_text(ec));
  }
  // Folders of pulls that ended without removing them (the process was killed, say): no pull holds
  // their lock any more.
  static void remove_leftovers(const fs::path& base) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      if (!path.filename().string().starts_with("pull-") || !it->is_directory(ec) || it->is_symlink(ec)) continue;
      Fd held(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // LOCK_NB makes a held lock fail at once instead of waiting for that pull to end. When the
      // lock is won, `held` keeps it through the removal below.
      if (held.fd < 0 || ::flock(held.fd, LOCK_EX | LOCK_NB) != 0) continue;  // a pull still runs there
      std::error_code removed;
      fs::remove_all(path, removed);
      if (removed) {
        VLOG_WARN(kLog, "[BtPanel] 遗留的拉取目录 {} 无法删除：{}", path.string(), os_error_text(removed));
      } else {
        VLOG_INFO(kLog, "[BtPanel] 已清理遗留的拉取目录 {}", path.string());
      }
    }
  }

  fs::path path_;
  Fd lock_;
};

// Refused means that this channel gave no file and created none, so another way may still write to
// `local`.
enum class Channel { Done, Refused };

// The download channel (step 8): the file streamed to `local` chunk by chunk.
Channel download(const http::Client& client, const BtPanelConfig& config, const std::string& panel_path,
                 const fs::path& local, int64_t listed_size) {
  // One reading of the clock serves both parameters: the token is a hash over this time, so a
  // second reading could send a time that does not match it.
  const int64_t now = unix_now();
  http::Request request = http::Request::get(config.url + "/download?filename=" + panel_form_escape(panel_path) +
                                             "&request_time=" + std::to_string(now) +
                                             "&request_token=" + bt_request_token(config.key, now));
  Fd file;
  bool created = false;
  bool json_answer = false;
  bool received = false;
  int write_error = 0;
  int64_t written = 0;
  bool too_long = false;
  auto create = [&]() -> bool {
    file.fd = create_exclusive(local);
    created = file.fd >= 0;
    if (!created) write_error = errno;
    return created;
  };
  request.body_sink = [&](int status, std::string_view chunk) -> bool {
    received = true;
    if (status != 200) return true;  // a refusal's page: read and dropped
    if (!created) {
      // Looked at only while no file exists, that is on the first chunk; a later chunk may start
      // with "{" as part of the log.
      if (!chunk.empty() && chunk.front() == '{') {
        json_answer = true;  // the panel's JSON message instead of the file
        return false;
      }
      if (!create()) return false;
    }
    // Checked before writing, so the file never grows past the listed size. With 1000 bytes listed
    // and 900 written, a chunk of 100 is taken and one of 200 stops the transfer.
    if (written + static_cast<int64_t>(chunk.size()) > listed_size) {
      too_long = true;
      return false;
    }
    if (!write_all(file.fd, chunk.data(), chunk.size())) {
      write_error = errno;
      return false;
    }
    written += static_cast<int64_t>(chunk.size());
    return true;
  };
  http::Result sent = client.send(request);
  auto discard = [&] {
    std::error_code ignored;
    fs::remove(local, ignored);
  };
  // The flags set by the sink are read before `sent`, so a stop the sink asked for is reported by
  // its own cause and not as a broken connection.
  if (json_answer) return Channel::Refused;
  if (too_long) {
    discard();
    throw Refusal(fmt::format("下载中断：收到的数据超过面板列出的大小（{} 字节）", listed_size));
  }
  if (write_error != 0) refuse_errno(write_error);
  if (!sent) {
    // Once body data has arrived the connection did work, so the error is told as an interruption.
    // The partial file needs no removal here: the throw unwinds through PullFolder, which deletes
    // the folder.
    if (received) throw Refusal("下载中断：" + sent.error().message);
    throw Refusal(explain_panel_error(sent.error()));
  }
  if (sent->status != 200) return Channel::Refused;
  if (!created && !create()) refuse_errno(write_error);  // an empty body: a file of zero bytes
  if (const int err = file.close_checked(); err != 0) refuse_errno(err);
  return Channel::Done;
}

// The text of a small answer, decoded by its declared charset.
std::string answer_text(int fd, const http::Response& response) {
  std::string body(kJudgedBodyBytes, '\0');
  ssize_t got = 0;
  size_t have = 0;
  // pread takes an explicit offset and so does not depend on where the writes left the descriptor.
  // Short reads are continued; the end of the file or a read error ends the loop, and what was
  // read so far is used.
  while (have < body.size() && (got = ::pread(fd, body.data() + have, body.size() - have, static_cast<off_t>(have))) > 0) {
    have += static_cast<size_t>(got);
  }
  body.resize(have);
  return decode_body_text(body, response.header("Content-Type").value_or(""));
}

// One whole-read interface (step 9.2): true when the file was written, false with a reason added.
bool whole_read(const http::Client& client, const BtPanelConfig& config, const WholeReadInterface& api,
                const std::string& panel_path, int64_t listed_size, const fs::path& folder, const fs::path& local,
                std::vector<std::string>& reasons) {
  // The answer waits on disk, unnamed, never in memory.
  Fd body(unnamed_file(folder));
  http::Request request = bt_signed_request(config, api.path, "GetFileBody", {{"path", panel_path}});
  // The listed file as Base64 with every "/" escaped, and room for the other members: an answer
  // beyond that is not the file and must not fill the disk.
  const int64_t cap = (listed_size / 3 + 1) * 8 + (int64_t{1} << 20);
  int64_t received = 0;
  int write_error = 0;
  bool too_long = false;
  request.body_sink = [&](int, std::string_view chunk) {
    received += static_cast<int64_t>(chunk.size());
    // Counted before the write, so the chunk that crosses the cap never reaches the disk.
    if (received > cap) {
      too_long = true;
      return false;
    }
    if (write_all(body.fd, chunk.data(), chunk.size())) return true;
    write_error = errno;
    return false;
  };
  http::Result sent = client.send(request);
  if (write_error != 0) refuse_errno(write_error);
  if (too_long) throw Refusal(std::string(api.label) + "：面板返回的内容远大于列出的文件大小，已停止读取");
  if (!sent) throw Refusal(bt_connect_failure(sent.error()));

  static const std::map<std::string, bool> kWatched = {{"DATA", true}, {"data", true}};
  // Only a 200 answer is scanned for the payload. Without a scan result the start of the body is
  // judged as plain text, and no span can be found further down.
  std::optional<ScannedObject> scanned =
      sent->status == 200 ? scan_json_object(body.fd, kWatched) : std::optional<ScannedObject>();
  Expected<json, PanelCallError> judged =
      judge_panel_answer(api.path, sent->status, scanned ? scanned->small_members : answer_text(body.fd, *sent));
  if (!judged) {
    // A fatal answer ends the whole pull, since the other interface could not help either. An
    // unsupported one is noted in `reasons`, and the caller goes on to the next interface.
    if (judged.error().kind == PanelErrorKind::Fatal) throw Refusal(judged.error().message);
    reasons.push_back(std::string(api.label) + "：" + judged.error().message);
    return false;
  }
  const std::string missing = std::string(api.label) + "：响应缺少 data 字段";
  std::optional<StringSpan> span;
  if (scanned) {
    // "DATA" wins when the answer carries both spellings.
    auto member = scanned->watched.find("DATA");
    if (member == scanned->watched.end()) member = scanned->watched.find("data");
    if (member != scanned->watched.end()) span = member->second;
  }
  if (!span) {
    reasons.push_back(missing);
    return false;
  }
  Fd out(create_exclusive(local));
  if (out.fd < 0) refuse_errno(errno);
  // Reads the span from the answer's descriptor and writes to `out`, so the payload is not held as
  // one string. A write failure is this machine's and throws; a decoding failure belongs to the
  // answer and lets the next interface try.
  DecodeOutcome decoded = decode_base64_span(body.fd, *span, out.fd);
  if (decoded.write_errno != 0) refuse_errno(decoded.write_errno);
  if (!decoded.decode_error.empty()) {
    std::error_code ignored;
    // Needed before returning false: the next interface creates the same path with O_EXCL and
    // would fail on a leftover.
    fs::remove(local, ignored);
    reasons.push_back(std::string(api.label) + "：base64 解码失败：" + decoded.decode_error);
    return false;
  }
  if (const int err = out.close_checked(); err != 0) refuse_errno(err);
  return true;
}

}  // namespace

// For example " /sub\a.log.gz " becomes cleaned "sub/a.log.gz", dir "sub" and base "a.log.gz".
Expected<RemoteLogName, std::string> clean_remote_log_name(std::string_view remote) {
  std::string_view trimmed = trim_ws(remote);
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  if (trimmed.empty()) return unexpected(std::string(kInvalidLogPath));
  RemoteLogName name;
  name.cleaned = std::string(trimmed);
  for (char& c : name.cleaned) {
    if (c == '\\') c = '/';
  }
  // Searched as plain text after the backslashes are turned, so a name such as "a..log" is refused
  // too, not only a ".." folder.
  if (name.cleaned.find("..") != std::string::npos) return unexpected(std::string(kInvalidLogPath));
  // Found anywhere and not only at the end, so that rotated names like "a.log.1" and "a.log.gz"
  // pass.
  if (lower_full(name.cleaned).find(".log") == std::string::npos) return unexpected(std::string(kNotALogFile));
  const size_t slash = name.cleaned.rfind('/');
  name.base = slash == std::string::npos ? name.cleaned : name.cleaned.substr(slash + 1);
  if (name.base.empty()) return unexpected(std::string(kInvalidLogPath));
  name.dir = slash == std::string::npos ? std::string() : name.cleaned.substr(0, slash);
  return name;
}

Expected<fs::path, std::string> private_pull_folder() {
  std::optional<fs::path> cache = platform_cache_base();
  if (!cache) return unexpected(std::string("无法定位用户缓存目录（HOME 未设置）"));
  const fs::path folder = *cache / kDataDirName / kPullFolderName;
  if (std::error_code ec = create_private_dirs(folder)) return unexpected(os_error_text(ec));
  struct stat st {};
  // lstat does not follow a link, so a symbolic link in this place shows as a link and fails the
  // S_ISDIR test below.
  if (::lstat(folder.c_str(), &st) != 0) return unexpected(errno_text(errno));
  // Mode 0755 passes, 0775 does not: others may read here but not write, or they could swap the
  // files of a running pull.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return unexpected(fmt::format("日志临时目录 {} 不安全（须是当前用户自己的目录，且他人不可写），已停止拉取",
                                  folder.string()));
  }
  return folder;
}

json pull_bt_log_file(db::DbPool& pool, const std::string& project_id, std::string_view remote_name) {
  BtPanelConfig config;
  try {
    config = load_bt_panel_config(pool);
  } catch (const std::exception& e) {
    // Whatever loading throws becomes a Refusal, the one error type this function promises for its
    // failures.
    throw Refusal(e.what());
  }
  if (config.url.empty() || config.key.empty()) throw Refusal(kPanelNotConfigured);
  Expected<RemoteLogName, std::string> name = clean_remote_log_name(remote_name);
  if (!name) throw Refusal(name.error());

  Expected<http::Client, std::string> client = bt_panel_client(&pool, config, kPullTimeoutSeconds);
  if (!client) throw Refusal(client.error());

  // For "sub/a.log" this lists kBtLogRoot followed by "sub/"; for "a.log" it is kBtLogRoot alone.
  const std::string listed_dir = std::string(kBtLogRoot) + (name->dir.empty() ? "" : name->dir + "/");
  json attempts = json::array();  // never shown
  Expected<DirListing, std::string> listing = bt_list_dir_with_variants(*client, config, listed_dir, &pool, attempts);
  if (!listing) throw Refusal(listing.error());
  // Points into `listing->entries`, so it is valid only while `listing` lives and stays unchanged.
  // A directory of the same name does not count as a match.
  const PanelDirEntry* entry = nullptr;
  for (const PanelDirEntry& e : listing->entries) {
    if (e.name == name->base && !e.dir) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) throw Refusal("面板日志目录里没有 " + name->cleaned + "（刷新日志列表后再试）");
  const int64_t size = entry->size;
  if (size <= 0) throw Refusal(name->base + " 是空文件（0 字节），无可分析内容");
  if (size > kPullMaxBytes) throw Refusal(name->base + " 超过 2GB——请先在面板切割后再拉取");

  Expected<fs::path, std::string> base = private_pull_folder();
  if (!base) throw Refusal(base.error());
  // Declared in the function's own scope, so the folder outlives the import below and is removed
  // on return as well as on a throw.
  const PullFolder pull_folder(*base);
  const fs::path& folder = pull_folder.path();
  // `base` holds no "/", so the file lies directly in the pull's folder.
  const fs::path local = folder / name->base;
  const std::string panel_path = std::string(kBtLogRoot) + name->cleaned;

  if (download(*client, config, panel_path, local, size) == Channel::Refused) {
    if (size > kWholeReadMaxBytes) {
      throw Refusal(name->base +
                    " 超过 200MB，且该面板不支持 /download 下载通道（整读接口上限 200MB）——请在面板切割日志后重试");
    }
    std::vector<std::string> reasons;
    bool done = false;
    for (const WholeReadInterface& api : kWholeRead) {
      if ((done = whole_read(*client, config, api, panel_path, size, folder, local, reasons))) break;
    }
    if (!done) {
      std::string joined;
      for (size_t i = 0; i < reasons.size(); ++i) joined += (i > 0 ? "；" : "") + reasons[i];
      throw Refusal("两种整读接口（GetFileBody@files / GetFileBody@data）面板均不接受：" + joined +
                    "——面板版本差异，请反馈给客服");
    }
  }

  // Reads the local copy, which must still exist here; the fields added below complete the
  // importer's summary.
  json summary = import_access_log(pool, project_id, local.string());
  summary["source"] = "bt-panel";
  summary["remoteName"] = name->cleaned;
  return summary;
}

}  // namespace veltora::traffic
