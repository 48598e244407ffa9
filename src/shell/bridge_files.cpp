/*
 * Takes an upload from an offered name to a stored file, and decides which files may be downloaded
 * and under which headers. IncomingUpload::begin() prunes the folder, checks its caps and reserves
 * space under one process-wide lock; write() then appends to the staged file, and commit() puts it
 * in place. The reservation is given back by commit() or by the destructor, whichever comes first.
 * Downloads share no state with uploads: a path is resolved and matched against two folders, and
 * the header helpers work from the name alone.
 */
#include "shell/bridge_files.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/data_dir.h"
#include "core/log.h"
#include "core/owner_pid.h"
#include "core/process_singleton.h"
#include "core/refusal.h"
#include "core/staged_file.h"
#include "core/unicode.h"

namespace veltora {

namespace {

constexpr std::size_t kMaxNameBytes = 200;

// An upload being received is staged as ".veltora-upload-<pid>-<uuid>.tmp": a program that was killed
// meanwhile leaves it, and the next start removes it once that program is gone.
constexpr std::string_view kUploadStem = "veltora-upload-";

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Since the text is longer than `limit`, text[end] is a valid byte: the first one to be dropped.
  // While it is a continuation byte (10xxxxxx) the cut moves back to that character's lead byte.
  // For "a" plus two three-byte characters and a limit of 5, byte 5 is a continuation and byte 4 a
  // lead, so 4 bytes stay.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

constexpr const char* kTarget = "veltora_lib::shell::bridge";

// The uploads being received: what they hold of imports/ and the names of their staged files, which
// the folder's count leaves to them. Its lock also makes the checks of two uploads one after the other.
struct UploadsInFlight {
  std::mutex mutex;
  std::size_t count = 0;
  // The sum of reservations, not of bytes received so far: an upload counts in full from its
  // start.
  std::uint64_t bytes = 0;
  std::set<std::string> staging_names;
};

UploadsInFlight& uploads_in_flight() { return process_singleton<UploadsInFlight>(); }

// What the folder holds at rest; begin() adds the reservations to it before comparing with the
// caps.
struct FolderUse {
  std::uint64_t bytes = 0;
  std::size_t files = 0;
};

// Every entry counts as a file; only regular files add their size. The staged files of uploads in
// flight are left out: their reservations count instead.
FolderUse folder_use(const std::filesystem::path& folder, const std::set<std::string>& in_flight) {
  FolderUse use;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (in_flight.contains(entry.path().filename().string())) continue;
    ++use.files;
    std::error_code entry_ec;
    // is_regular_file() follows links, so the link test is needed to keep a target's size out of
    // the sum.
    if (entry.is_regular_file(entry_ec) && !entry.is_symlink(entry_ec)) {
      const auto size = entry.file_size(entry_ec);
      if (!entry_ec) use.bytes += size;
    }
  }
  return use;
}

// Compares path text only, so both paths must already be canonical. Under root /d/imports,
// /d/imports/a.csv gives "a.csv" and passes, while /d/imports2/a.csv gives "../imports2/a.csv" and
// fails; a plain prefix test would accept it. The root itself gives "." and is refused.
bool inside(const std::filesystem::path& file, const std::filesystem::path& root) {
  auto rel = file.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

std::string plain_file_name(std::string_view offered) {
  auto slash = offered.find_last_of("/\\");
  if (slash != std::string_view::npos) offered.remove_prefix(slash + 1);
  std::string clean;
  // Bytes of a multi-byte character are all 0x80 or above, so dropping control bytes one at a time
  // cannot split one.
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
    // An ending counts as an extension only up to 16 bytes, dot included; a longer one is cut like
    // the rest. A 250-byte name ending in ".xlsx" keeps those 5 bytes and has its first 245 cut to
    // at most 195, which makes 200 at most.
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
    const std::string name = entry.path().filename().string();
    // Only a staged part starts with a dot: a stored upload's plain name never does.
    const std::optional<pid_t> owner =
        name.starts_with('.') && name.ends_with(".tmp") ? owner_pid_in(name, kUploadStem) : std::nullopt;
    // A process id equal to our own may belong to an upload still arriving here, so such a part
    // goes by age alone.
    const bool left_by_gone = owner && *owner != ::getpid() && process_gone(*owner);
    const fs::file_time_type changed = entry.last_write_time(entry_ec);
    // A file whose time cannot be read is kept, unless its program is gone: then age does not
    // matter.
    if (!left_by_gone && (entry_ec || changed > now - kUploadLifetime)) continue;
    // A false result without an error means the file had already vanished; it is neither counted
    // nor logged.
    if (fs::remove(entry.path(), entry_ec)) {
      ++removed;
    } else if (entry_ec) {
      VLOG_WARN(kTarget, "[App] 清理旧上传文件失败: {}: {}", entry.path().string(), os_error_text(entry_ec));
    }
  }
  if (removed > 0) VLOG_INFO(kTarget, "[App] 已清理 {} 个超过一天或上次异常退出留下的上传文件", removed);
  return removed;
}

Expected<std::unique_ptr<IncomingUpload>, UploadRefusal> IncomingUpload::begin(const std::filesystem::path& data_dir,
                                                                                std::string_view offered_name,
                                                                                std::optional<std::uint64_t> declared) {
  // With no declared length the upload could grow to the cap, so the whole cap is reserved.
  const std::uint64_t reserved = declared.value_or(kMaxUploadBytes);
  if (reserved > kMaxUploadBytes) {
    return unexpected(UploadRefusal{413, fmt::format("文件过大（上限 {} MB）", kMaxUploadBytes / (1024 * 1024))});
  }
  const std::filesystem::path folder = data_dir / "imports";
  if (auto ec = create_private_dirs(folder)) return unexpected(UploadRefusal{400, "无法创建导入目录：" + os_error_text(ec)});
  UploadsInFlight& flight = uploads_in_flight();
  // Held to the end of begin(), so checking the caps and taking the reservation are one step;
  // otherwise two uploads could both pass on the same last free space.
  std::lock_guard lock(flight.mutex);
  if (flight.count >= kMaxConcurrentUploads) {
    return unexpected(UploadRefusal{
        503, fmt::format("同时上传的文件过多（上限 {} 个），请等当前上传完成后再试", kMaxConcurrentUploads)});
  }
  prune_old_uploads(data_dir);
  const FolderUse use = folder_use(folder, flight.staging_names);
  // The 1 is this upload itself: with 997 files at rest and 2 in flight it makes exactly 1000 and
  // is accepted; with 998 at rest it is refused.
  if (use.files + flight.count + 1 > kMaxImportsFiles || use.bytes + flight.bytes + reserved > kMaxImportsBytes) {
    return unexpected(UploadRefusal{
        400, fmt::format("导入目录已满（上限 {} MB、{} 个文件），请清理 imports 目录中的文件；超过一天的上传会自动清理",
                         kMaxImportsBytes / (1024 * 1024), kMaxImportsFiles)});
  }
  std::unique_ptr<StagedFile> file;
  try {
    file = std::make_unique<StagedFile>(folder, plain_file_name(offered_name),
                                        StagedFileOptions{.create_folder = false,
                                                          .replace_existing = false,
                                                          .number_when_taken = true,
                                                          .mode = 0600,
                                                          .staging_prefix = owned_name_prefix(kUploadStem)});
  } catch (const Refusal& e) {
    return unexpected(UploadRefusal{400, std::string("无法保存上传的文件：") + e.what()});
  }
  // Counted only once the staged file exists, so the refusals above have nothing to undo.
  ++flight.count;
  flight.bytes += reserved;
  flight.staging_names.insert(file->staging_path().filename().string());
  return std::unique_ptr<IncomingUpload>(new IncomingUpload(std::move(file), reserved));
}

// The staged name is copied because release() needs it after file_ is gone. file_ is declared
// first in the class, so it is already set when the name is read from it.
IncomingUpload::IncomingUpload(std::unique_ptr<StagedFile> file, std::uint64_t reserved)
    : file_(std::move(file)), staging_name_(file_->staging_path().filename().string()), reserved_(reserved) {}

IncomingUpload::~IncomingUpload() {
  file_.reset();  // removes what was written unless it was stored
  release();
}

void IncomingUpload::release() {
  // Makes a second call harmless: after a successful commit() the destructor calls this again, and
  // the totals must drop only once.
  if (!held_) return;
  held_ = false;
  UploadsInFlight& flight = uploads_in_flight();
  std::lock_guard lock(flight.mutex);
  --flight.count;
  flight.bytes -= reserved_;
  flight.staging_names.erase(staging_name_);
}

std::optional<std::string> IncomingUpload::write(std::string_view bytes) {
  try {
    file_->write(bytes);
    return std::nullopt;
  } catch (const Refusal& e) {
    return std::string("无法保存上传的文件：") + e.what();
  }
}

Expected<std::filesystem::path, std::string> IncomingUpload::commit() {
  try {
    std::filesystem::path stored = file_->commit();
    // The reservation goes last: until then the stored file and its reservation may both count,
    // which errs towards refusing. file_ is now null, so neither write() nor commit() may follow a
    // success. After a failure both stay held until the object is destroyed.
    file_.reset();
    release();
    return stored;
  } catch (const Refusal& e) {
    return unexpected(std::string("无法保存上传的文件：") + e.what());
  }
}

Expected<std::filesystem::path, std::string> downloadable_file(const std::filesystem::path& data_dir,
                                                               std::string_view requested) {
  const std::string refused = "文件不存在或不在可下载的目录中";
  // System calls end a path at its first NUL, so a longer text could otherwise name a different
  // file than the one requested.
  if (requested.empty() || requested.find('\0') != std::string_view::npos) return unexpected(refused);
  std::filesystem::path wanted{std::string(requested)};
  if (!wanted.is_absolute()) return unexpected(refused);
  std::error_code ec;
  // Resolves links and ".." and fails for a missing file, so the folder test below sees where the
  // path really leads.
  const std::filesystem::path real = std::filesystem::canonical(wanted, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return unexpected(refused);
  for (const char* sub : {"reports", "imports"}) {
    // The root is resolved too, since data_dir may itself run through a link. A folder that does
    // not exist is passed over.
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
  // Only the last extension counts and case matters: "a.CSV" gets the generic type at the end.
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
    // Quotes, backslashes, control bytes and non-ASCII bytes become "_", so the name cannot end
    // the quoted string or the header line. The two bytes of "é" in "é.csv" give "__.csv" here and
    // "%C3%A9.csv" in the encoded form.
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
