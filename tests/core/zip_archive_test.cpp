// Reading zip entries under caps, over real archives written with libzip.

#include <gtest/gtest.h>

#include "core/docx.h"
#include "core/zip_archive.h"
#include "support/spreadsheet_fixtures.h"
#include "support/test_support.h"

namespace {

using namespace veltora;
using veltora::testing::TempDir;

// A path that cannot be opened and a file that is no archive get different kinds. The texts are
// compared whole, so they depend on the wording of the system and of libzip.
TEST(ZipArchive, OpenFailuresTellFileFromArchive) {
  TempDir dir;
  veltora::testing::write_file(dir.path() / "text.zip", "no archive");
  auto missing = zip::Archive::open(dir.path() / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, zip::OpenError::Kind::File);
  EXPECT_EQ(missing.error().text, "No such file or directory");
  auto text = zip::Archive::open(dir.path() / "text.zip");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, zip::OpenError::Kind::Archive);
  EXPECT_EQ(text.error().text, "Not a zip archive");
}

TEST(ZipArchive, EntriesUnderCaps) {
  TempDir dir;
  const auto path = dir.path() / "a.zip";
  veltora::testing::write_zip(path, {{"word/document.xml", std::string(1000, 'x')}, {"Other.txt", "o"}});
  auto archive = zip::Archive::open(path);
  ASSERT_TRUE(archive);

  // Turns a failure into text, so that a mismatch prints the reason instead of dereferencing an
  // empty result.
  const auto text = [](const Expected<std::string, zip::EntryError>& r) { return r ? *r : "failed: " + r.error().text; };
  EXPECT_EQ(text(archive->read("word/document.xml", 1000)), std::string(1000, 'x'));  // exactly the cap
  // The entry is stored as Other.txt; the same lookup without IgnoreCase is Missing below.
  EXPECT_EQ(text(archive->read("other.txt", 10, zip::NameMatch::IgnoreCase)), "o");

  // Here -1 stands for a successful read.
  const auto kind = [](const Expected<std::string, zip::EntryError>& r) { return r ? -1 : static_cast<int>(r.error().kind); };
  EXPECT_EQ(kind(archive->read("other.txt", 10)), static_cast<int>(zip::EntryError::Kind::Missing));
  EXPECT_EQ(kind(archive->read("word/document.xml", 999)), static_cast<int>(zip::EntryError::Kind::TooLarge));

  // The running count holds even when the directory's size is not consulted.
  auto entry = zip::open_docx_document_xml(*archive, 1 << 20);
  ASSERT_TRUE(entry);
  // The entry was opened under a 1 MiB cap, so this refusal comes from reading: 1000 bytes against
  // 999.
  EXPECT_EQ(kind(entry->read_all(999)), static_cast<int>(zip::EntryError::Kind::TooLarge));
}

TEST(ZipArchive, DamagedDataFailsWhileInflating) {
  TempDir dir;
  const auto path = dir.path() / "a.zip";
  std::string data;
  // Varied digits keep the compressed stream well beyond the 40 bytes touched below.
  for (int i = 0; i < 4000; ++i) data += std::to_string(i * 7919 % 10007);
  veltora::testing::write_zip(path, {{"e", data}});
  std::string bytes = veltora::testing::read_file(path);
  // Little-endian; the casts stop a byte of 0x80 or more from being sign-extended.
  const auto u16 = [&](std::size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
  const std::size_t start = 30 + u16(26) + u16(28);  // local header, name, extra field
  // Only compressed data changes. The headers and the central directory stay intact, so the
  // archive still opens and the error appears on reading.
  for (std::size_t i = start + 10; i < start + 40; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  veltora::testing::write_file(path, bytes);

  auto archive = zip::Archive::open(path);
  ASSERT_TRUE(archive);
  auto read = archive->read("e", 1 << 20);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, zip::EntryError::Kind::Data);
  EXPECT_FALSE(read.error().text.empty());
}

}  // namespace
