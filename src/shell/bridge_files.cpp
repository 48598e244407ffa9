#include "shell/bridge_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/data_dir.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "core/unicode.h"

namespace veltora {

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxNameTries = 1000;

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string numbered_name(const std::string& name, int n) {
  if (n == 1) return name;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr const char* kTarget = "veltora_lib::shell::bridge";

struct UploadLock {
  std::mutex mutex;
};

struct FolderUse {
  std::uint64_t bytes = 0;
  std::size_t files = 0;
};

// Every entry counts as a file; only regular files add their size.
FolderUse folder_use(const std::filesystem::path& folder) {
  FolderUse use;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    ++use.files;
    std::error_code entry_ec;
    if (entry.is_regular_file(entry_ec) && !entry.is_symlink(entry_ec)) {
      const auto size = entry.file_size(entry_ec);
      if (!entry_ec) use.bytes += size;
    }
  }
  return use;
}

bool inside(const std::filesystem::path& file, const std::filesystem::path& root) {
  auto rel = file.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

std::string plain_file_name(std::string_view offered) {
  auto slash = offered.find_last_of("/\\");
  if (slash != std::string_view::npos) offered.remove_prefix(slash + 1);
  std::string clean;
  for (char c : sanitize_utf8(offered)) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    clean.push_back(c);
  }
  std::size_t start = clean.find_first_not_of(". ");
  clean = start == std::string::npos ? std::string() : clean.substr(start);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  if (clean.size() > kMaxNameBytes) {
    auto dot = clean.rfind('.');
    std::string ext = dot != std::string::npos && clean.size() - dot <= 16 ? clean.substr(dot) : std::string();
    clean = cut_utf8(clean.substr(0, clean.size() - ext.size()), kMaxNameBytes - ext.size()) + ext;
  }
  return clean.empty() ? std::string("upload") : clean;
}

std::size_t prune_old_uploads(const std::filesystem::path& data_dir, std::filesystem::file_time_type now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(data_dir / "imports", ec);
  if (ec) return 0;  // no folder yet
  std::size_t removed = 0;
  for (const fs::directory_entry& entry : it) {
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    const fs::file_time_type changed = entry.last_write_time(entry_ec);
    if (entry_ec || changed > now - kUploadLifetime) continue;
    if (fs::remove(entry.path(), entry_ec)) {
      ++removed;
    } else if (entry_ec) {
      VLOG_WARN(kTarget, "[App] 清理旧上传文件失败: {}: {}", entry.path().string(), os_error_text(entry_ec));
    }
  }
  if (removed > 0) VLOG_INFO(kTarget, "[App] 已清理 {} 个超过一天的上传文件", removed);
  return removed;
}

Expected<std::filesystem::path, std::string> store_upload(const std::filesystem::path& data_dir,
                                                          std::string_view offered_name, std::string_view bytes) {
  if (bytes.size() > kMaxUploadBytes) {
    return unexpected(fmt::format("文件过大（上限 {} MB）", kMaxUploadBytes / (1024 * 1024)));
  }
  const std::filesystem::path folder = data_dir / "imports";
  if (auto ec = create_private_dirs(folder)) return unexpected("无法创建导入目录：" + os_error_text(ec));
  // One upload at a time, so two cannot both pass the caps.
  std::lock_guard lock(process_singleton<UploadLock>().mutex);
  prune_old_uploads(data_dir);
  const FolderUse use = folder_use(folder);
  if (use.files + 1 > kMaxImportsFiles || use.bytes + bytes.size() > kMaxImportsBytes) {
    return unexpected(fmt::format("导入目录已满（上限 {} MB、{} 个文件），请清理 imports 目录中的文件；超过一天的上传会自动清理",
                                  kMaxImportsBytes / (1024 * 1024), kMaxImportsFiles));
  }
  const std::string name = plain_file_name(offered_name);
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::filesystem::path path = folder / numbered_name(name, n);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return unexpected("无法保存上传的文件：" + os_error_text(std::error_code(errno, std::generic_category())));
    const bool written = write_all(fd, bytes);
    const int saved_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      ::unlink(path.c_str());
      return unexpected("无法保存上传的文件：" + os_error_text(std::error_code(saved_errno, std::generic_category())));
    }
    return path;
  }
  return unexpected(std::string("导入目录中同名文件过多，请先清理"));
}

Expected<std::filesystem::path, std::string> downloadable_file(const std::filesystem::path& data_dir,
                                                               std::string_view requested) {
  const std::string refused = "文件不存在或不在可下载的目录中";
  if (requested.empty() || requested.find('\0') != std::string_view::npos) return unexpected(refused);
  std::filesystem::path wanted{std::string(requested)};
  if (!wanted.is_absolute()) return unexpected(refused);
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(wanted, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return unexpected(refused);
  for (const char* sub : {"reports", "imports"}) {
    const std::filesystem::path root = std::filesystem::canonical(data_dir / sub, ec);
    if (!ec && inside(real, root)) return real;
  }
  return unexpected(refused);
}

std::string_view download_content_type(const std::filesystem::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".csv", "text/csv; charset=utf-8"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".pdf", "application/pdf"},
      {".html", "text/html; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".jsonld", "application/ld+json"},
      {".zip", "application/zip"},
  };
  const std::string ext = file.extension().string();
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::string attachment_disposition(std::string_view file_name) {
  std::string ascii;
  std::string encoded;
  for (char c : file_name) {
    auto u = static_cast<unsigned char>(c);
    const bool unreserved = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    ascii.push_back(u >= 0x20 && u < 0x7F && c != '"' && c != '\\' ? c : '_');
    if (unreserved) {
      encoded.push_back(c);
    } else {
      encoded += fmt::format("%{:02X}", static_cast<unsigned>(u));
    }
  }
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", ascii, encoded);
}

}  // namespace veltora
