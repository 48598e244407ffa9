/*
 * Downloads the update archive that the verified manifest names and puts it in the data
 * directory's updates folder once its size and SHA-256 match. The bytes go first into a temporary
 * file, which is synced, read back for its digest and only then renamed to its final name, so a
 * broken transfer does not appear under that name. Each failure returns a text for the user, and
 * the temporary file is removed on the way out. The last archive that passed is remembered for the
 * whole process behind a mutex, where other callers can ask for it.
 */
#include "updates/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/data_dir.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "core/url_host.h"
#include "updates/update_check.h"

namespace veltora::updates {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto kDownloadTimeout = 1800s;
constexpr std::string_view kArchiveSuffix = ".tar.xz";

// `verified` is read and written only with the mutex held. It stays empty until a download has
// passed every check, and a later failed download leaves the earlier value in place.
struct DownloadState {
  std::mutex mutex;
  std::optional<VerifiedDownload> verified;
};

DownloadState& download_state() { return process_singleton<DownloadState>(); }

std::string errno_text(int error) { return os_error_text(std::error_code(error, std::generic_category())); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares hex digests without regard to letter case; texts of different lengths are unequal.
bool same_hex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string lower_text(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Closes the descriptor and, unless released, removes the file it was created as.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !kept_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Replaces any file of that name; never follows a link planted there.
  std::optional<std::string> create() {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return errno_text(errno);
    // O_EXCL makes the open fail if something reappears at the path after the unlink. `created_`
    // is set only after success, so the destructor does not delete a file that this object did not
    // make.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return errno_text(errno);
    created_ = true;
    return std::nullopt;
  }
  bool created() const { return created_; }

  // One write may take only part of the chunk, so the loop goes on with the rest. A result of zero
  // is an error, as repeating it could loop for ever.
  std::optional<std::string> write(std::string_view chunk) {
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_text(errno);
      if (n == 0) return std::string("no bytes written");
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
  }

  // Closes the descriptor even when the sync failed, and clears it in either case so the
  // destructor does not close it twice. Each errno is saved at once, because the next call may
  // overwrite it; the sync error is reported first.
  std::optional<std::string> sync_and_close() {
    const bool synced = ::fsync(fd_) == 0;
    const int sync_error = errno;
    const bool closed = ::close(fd_) == 0;
    const int close_error = errno;
    fd_ = -1;
    if (!synced) return errno_text(sync_error);
    if (!closed) return errno_text(close_error);
    return std::nullopt;
  }

  void keep() { kept_ = true; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

// Rounded down, so 100 appears only when all bytes are there: 1999 of 2000 gives 99. An unknown
// total (0) gives 0 and avoids the division.
double whole_percentage(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0;
  return std::floor(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
}

// The platform entry of the verified manifest, fetched once when none is held yet.
Expected<PlatformUpdateInfo, std::string> manifest_entry(std::int64_t now_unix) {
  std::optional<UpdateManifest> manifest = last_verified_manifest();
  if (!manifest) {
    auto fetched = fetch_verified_manifest(now_unix);
    if (!fetched) return unexpected(fetched.error());
    manifest = std::move(*fetched);
  }
  const auto entry = manifest->platforms.find(std::string(platform_key()));
  if (entry == manifest->platforms.end()) return unexpected(std::string(kNoPlatformUpdate));
  return entry->second;
}

// Only https on the update server's own host and port.
bool on_update_server(const std::string& url) {
  const auto target = parse_url(url);
  const auto server = parse_url(manifest_url());
  return target && server && target->scheme == "https" && target->username.empty() && target->password.empty() &&
         target->host == server->host && target->port == server->port;
}

// Syncing the folder makes the rename itself last through a crash. A failure is only logged, since
// the archive is already in place and checked.
void fsync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) != 0) VLOG_WARN("veltora_lib::updates", "[Update] fsync of {} failed: {}", dir.string(), errno_text(errno));
  ::close(fd);
}

}  // namespace

std::string archive_file_name(std::string_view url) {
  std::string_view rest = url.substr(0, url.find_first_of("?#"));
  const auto slash = rest.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  const bool plain = !name.empty() && name.size() <= 128 && name.front() != '.' &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '.' || c == '_' || c == '+' || c == '-';
                     });
  return plain ? std::string(name) : std::string(kDefaultArchiveName);
}

// Replaces only the last extension: "app-1.2.tar.xz" becomes "app-1.2.tar.tmp". A name with no
// dot, or only a leading one, gets ".tmp" appended. The ending is what lets tidy_updates_folder
// find leftovers.
std::string temporary_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + ".tmp";
  return std::string(name.substr(0, dot)) + ".tmp";
}

// Keeps the three most recently written archives and deletes every ".tmp" file. It must run before
// a download creates its temporary file, or it would delete that too. Errors are ignored, so a
// file that cannot be removed does not stop the update.
void tidy_updates_folder(const fs::path& dir) {
  struct Kept {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<Kept> kept;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = lower_text(it->path().filename().string());
    // Names containing "update." are passed over: they are neither counted among the three nor
    // deleted.
    if (!name.ends_with(kArchiveSuffix) || name.find("update.") != std::string::npos) continue;
    std::error_code time_ec;
    const auto written = it->last_write_time(time_ec);
    if (!time_ec) kept.push_back({it->path(), written});
  }
  if (kept.size() > 3) {
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.written < b.written; });
    // Sorted oldest first, so with five archives the indexes 0 and 1 go. Writing i + 3 avoids
    // subtracting from an unsigned size.
    for (size_t i = 0; i + 3 < kept.size(); ++i) {
      std::error_code ignored;
      fs::remove(kept[i].path, ignored);
    }
  }
  ec.clear();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().ends_with(".tmp")) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Reads the file in 64 KiB pieces, so its size does not matter for memory, and returns lower-case
// hex. A symlink as the last path component is refused.
Expected<std::string, std::string> file_sha256(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(errno_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return unexpected(std::string("digest unavailable"));
  }
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return unexpected(errno_text(error));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &size);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Runs on the calling thread and invokes `progress` from there or from within the client's send.
// The stages reported are "downloading", "verifying" and "completed"; a failure is told only by
// the returned text.
Expected<fs::path, std::string> download_update(const std::string& url, const std::string& checksum,
                                                 std::int64_t now_unix,
                                                 const std::function<void(const DownloadProgress&)>& progress) {
  const DataDirResult data_dir = resolve_data_dir();
  if (!data_dir) return unexpected(data_dir.error());
  const fs::path dir = *data_dir / "updates";
  if (const std::error_code ec = create_private_dirs(dir)) return unexpected("创建下载目录失败: " + os_error_text(ec));
  ::chmod(dir.c_str(), 0700);
  tidy_updates_folder(dir);

  // Only the archive the signed manifest names is fetched, whatever the page passed.
  const auto entry = manifest_entry(now_unix);
  if (!entry) return unexpected(entry.error());
  if (url != entry->download_url || !on_update_server(url)) return unexpected(std::string("下载地址与更新清单不符"));
  if (checksum.empty() || !same_hex(checksum, entry->checksum)) return unexpected(std::string("校验值与更新清单不符"));
  const std::uint64_t expected_size = entry->file_size;

  const fs::path final_path = dir / archive_file_name(url);
  TemporaryFile temporary(dir / temporary_file_name(final_path.filename().string()));

  // The time is added after the address was compared with the manifest, so the comparison sees the
  // plain address. With time 1700000000 the request ends in "?t=1700000000", or "&t=1700000000"
  // when there already is a query.
  http::Request request = http::Request::get(fmt::format("{}{}t={}", url, url.find('?') == std::string::npos ? '?' : '&', now_unix));
  request.timeout = kDownloadTimeout;
  request.follow_redirects = true;
  request.max_body_bytes = 0;

  int bad_status = 0;
  std::optional<std::string> failure;  // full text for the user
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::optional<double> reported;
  // This length serves only the progress display. The limit and the final check use the manifest's
  // size, so a missing or wrong header cannot change what is accepted.
  request.body_start = [&](int, std::optional<std::uint64_t> length) { total = length.value_or(0); };
  request.body_sink = [&](int status, std::string_view chunk) {
    // The body of an error answer is turned away before any file is created.
    if (status < 200 || status > 299) {
      bad_status = status;
      return false;
    }
    if (!temporary.created()) {
      if (auto error = temporary.create()) {
        failure = "创建临时文件失败: " + *error;
        return false;
      }
    }
    // `downloaded` never exceeds `expected_size`, so the subtraction cannot wrap, whereas a sum
    // might. With 1000 expected and 900 received, a chunk of 101 is refused before it is written.
    if (chunk.size() > expected_size - downloaded) {
      failure = fmt::format("下载中断: 下载内容超过更新清单所列的 {} 字节", expected_size);
      return false;
    }
    if (auto error = temporary.write(chunk)) {
      failure = "写入失败: " + *error;
      return false;
    }
    downloaded += chunk.size();
    const double percentage = whole_percentage(downloaded, total);
    // Reports only when the whole percentage changes, not for each chunk. The empty optional lets
    // the first chunk through even at 0; with an unknown total that stays the only report until
    // "verifying".
    if (reported != percentage) {
      reported = percentage;
      progress({downloaded, total, percentage, "downloading"});
    }
    return true;
  };

  const http::Result response = updater_client().send(request);
  // What the sink recorded is examined before the client's own result, so the user gets the actual
  // cause and not a general message about a stopped transfer.
  if (failure) return unexpected(*failure);
  if (bad_status != 0) return unexpected("下载失败：服务器返回 " + status_line(bad_status));
  if (!response) {
    return unexpected((temporary.created() ? "下载中断: " : "下载请求失败: ") + response.error().message);
  }
  if (response->status < 200 || response->status > 299) {
    return unexpected("下载失败：服务器返回 " + status_line(response->status));
  }
  if (!temporary.created()) {
    // An empty body: no chunk ever arrived.
    if (auto error = temporary.create()) return unexpected("创建临时文件失败: " + *error);
    if (const auto length = response->header("Content-Length")) total = std::strtoull(length->c_str(), nullptr, 10);
  }
  // The sink has already refused anything too long, so this finds a body that ended early. An
  // empty body passes only if the manifest lists 0 bytes.
  if (downloaded != expected_size) {
    return unexpected(fmt::format("下载中断: 只收到 {} 字节，更新清单所列为 {} 字节", downloaded, expected_size));
  }
  // Must precede the rename: otherwise a crash could leave the final name on a file whose contents
  // had not reached the disk.
  if (auto error = temporary.sync_and_close()) return unexpected("落盘失败: " + *error);

  progress({downloaded, total, 100, "verifying"});
  // The digest is taken from the file as read back, not from the chunks as they came in, so a
  // fault in writing is noticed as well.
  const auto digest = file_sha256(temporary.path());
  if (!digest) return unexpected("读取下载文件失败: " + digest.error());
  if (!same_hex(*digest, checksum)) return unexpected("校验失败（sha256 不匹配），安装包可能损坏：" + *digest);

  std::error_code ec;
  // Both names lie in the same folder, so this is a single step that replaces an older archive of
  // the same name.
  fs::rename(temporary.path(), final_path, ec);
  if (ec) return unexpected("安装包就位失败: " + os_error_text(ec));
  temporary.keep();
  fsync_dir(dir);
  {
    // Stored before "completed" is reported, so a listener that then calls last_verified_download
    // finds this archive. The lock is released before the callback runs, which may therefore take
    // it again.
    std::lock_guard lock(download_state().mutex);
    download_state().verified = VerifiedDownload{final_path, *digest};
  }
  progress({downloaded, total, 100, "completed"});
  return final_path;
}

// Returns a copy made under the lock. The file is not looked at again here, so it may have been
// changed or removed since it was checked.
std::optional<VerifiedDownload> last_verified_download() {
  std::lock_guard lock(download_state().mutex);
  return download_state().verified;
}

}  // namespace veltora::updates
