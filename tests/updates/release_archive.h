#pragma once
// Fixtures of the installation tests: .tar.xz release archives written entry by entry, so that
// entries a release tool would never write ("../x", absolute names, links out) can be made too; the
// stub program a test release carries; a shell standing in for the running instance.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace veltora::updates::test {

struct ArchiveEntry {
  std::string name;
  std::string content;  // of a file
  int mode = 0644;
  std::string link;      // symlink target, or hard-link name with `hard`
  bool directory = false;
  bool hard = false;
};

inline void write_release_archive(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> out(archive_write_new(), archive_write_free);
  archive_write_add_filter_xz(out.get());
  archive_write_set_format_pax_restricted(out.get());
  ASSERT_EQ(archive_write_open_filename(out.get(), file.c_str()), ARCHIVE_OK) << archive_error_string(out.get());
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    if (e.directory) {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
    } else if (e.hard) {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_hardlink(entry.get(), e.link.c_str());
    } else if (!e.link.empty()) {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), e.link.c_str());
    } else {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
    }
    ASSERT_EQ(archive_write_header(out.get(), entry.get()), ARCHIVE_OK) << archive_error_string(out.get());
    if (!e.content.empty()) archive_write_data(out.get(), e.content.data(), e.content.size());
  }
  ASSERT_EQ(archive_write_close(out.get()), ARCHIVE_OK);
}

// A program that writes "started" and its arguments into `record` and ends.
inline std::string stub_program(const std::filesystem::path& record) {
  return "#!/bin/sh\necho \"started $*\" > '" + record.string() + "'\n";
}

// A release whose bin/veltora is the stub.
inline std::vector<ArchiveEntry> stub_release(const std::filesystem::path& record) {
  return {{.name = "bin", .directory = true},
          {.name = "bin/veltora", .content = stub_program(record), .mode = 0755},
          {.name = "share/readme.txt", .content = "a release\n"},
          {.name = "share/link.txt", .link = "readme.txt"}};
}

// A shell standing in for the running instance: asked to quit (SIGTERM) it writes "term" into
// `record`, takes `quit_seconds` and ends. -1 when it cannot start; end it with kill(-pid, SIGKILL).
inline pid_t start_standin_instance(const std::filesystem::path& record, int quit_seconds) {
  const std::string script = "trap 'echo term > \"" + record.string() + "\"; sleep " + std::to_string(quit_seconds) +
                             "; kill $! 2>/dev/null; exit 0' TERM; sleep 60 & wait";
  std::vector<std::string> args = {"/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its own process group, so that ending the group at the end of a test leaves no `sleep` behind.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return -1;
  ::usleep(100'000);  // the trap is set before anyone signals
  return pid;
}

}  // namespace veltora::updates::test
