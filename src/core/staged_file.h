#pragma once
// A file written under a temporary name beside its target and renamed into place by commit(), so a
// reader never sees half a file and a failed write leaves nothing behind.
//
//   StagedFile file(reports_dir, "results-20260101-080000.csv");
//   file.write(header);
//   ...
//   return file.commit();   // the final path; dropping `file` before this removes the temporary
//
// Failures throw Refusal (core/refusal.h) with the operating system's text ("No such file or directory");
// an entry at the target that is no regular file is refused before anything is written and again
// before the rename (check_replaceable_target).
// Threads: one thread at a time per object.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltora {

// The folder and the name of a file the user chose to export or save to, in the form StagedFile takes.
struct ChosenFile {
  std::filesystem::path dir;
  std::string name;
};

// Every export and save to a path the user gave passes here first. Refused with a Refusal whose text
// is for the user: an empty path, a relative one (it would land in the program's working folder), one
// that names no file ("/tmp/", "/a/.."), control characters (a line break among them) anywhere in it,
// and an entry at the target that is no regular file (see check_replaceable_target).
ChosenFile chosen_output_file(std::string_view path);

// Refuses (Refusal) when something other than a regular file stands at `target`: a folder, FIFO,
// device or socket is never replaced. A symbolic link counts as replaceable: the link itself is
// replaced and what it points to is left alone. Nothing there is fine.
void check_replaceable_target(const std::filesystem::path& target);

struct StagedFileOptions {
  bool create_folder = true;     // create a missing target folder (mode 0700), or refuse
  bool replace_existing = true;  // replace a file already at the target, or refuse
  // With replace_existing off: a taken name is kept, and the file goes in at the first free one of
  // "a (2).xlsx", "a (3).xlsx", … (at most 1,000 names) when it is committed.
  bool number_when_taken = false;
  bool sync = false;             // fsync the file before the rename and the folder after it
  std::optional<unsigned> mode;  // permission bits of the new file, its temporary included (else 0666
                                 // less the umask)
  // The temporary's name is "." + this + a UUID + ".tmp" when set (else "." + name + "." + a UUID +
  // ".tmp"): a prefix that carries the owner's process id lets a later start remove what a crash left.
  std::string staging_prefix;
};

class StagedFile {
 public:
  StagedFile(const std::filesystem::path& dir, const std::string& name, StagedFileOptions options = {});
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Buffered; large outputs are flushed as they grow.
  void write(std::string_view text);

  // Flushes, closes and renames into place; returns the final path.
  std::filesystem::path commit();

  // The temporary being written, beside the target.
  const std::filesystem::path& staging_path() const { return temp_; }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  void flush();

  std::filesystem::path final_;
  std::filesystem::path temp_;
  StagedFileOptions options_;
  FILE* file_ = nullptr;
  std::string buffer_;
  size_t written_ = 0;
  bool committed_ = false;
};

// Writes `text` into `dir` (created when missing) under the first of name_of(1), name_of(2), … (at most
// 1,000) that no entry holds, reserving the name before the write: two writers in the same second never
// share a name and no file is ever replaced. Returns the path; failures throw Refusal as above.
std::filesystem::path write_fresh_file(const std::filesystem::path& dir,
                                       const std::function<std::string(int attempt)>& name_of, std::string_view text);

// "无法写入 <path>：<reason>": the failure of a file written where the user chose, naming the path.
std::string write_failed_text(const std::filesystem::path& path, std::string_view reason);

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Test builds only: every staged file fails with "No space left on device" once `bytes` bytes of it
// are on disk (the bytes before that point are written); nullopt turns the failure off.
void fail_staged_writes_after(std::optional<size_t> bytes);
}  // namespace test_hooks
#endif

}  // namespace veltora
