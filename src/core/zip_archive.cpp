/*
 * Opens a zip file with libzip and inflates single entries into strings, returning archive
 * failures as error values. A path is opened as a regular file first and its descriptor passed to
 * libzip; an entry is then found by name, checked by its directory size, opened and inflated in
 * chunks. An Entry reads through its Archive's handle, so the Archive must outlive the reading.
 */
#include "core/zip_archive.h"

#include <zip.h>

#include <algorithm>

namespace veltora::zip {

struct Entry::Impl {
  struct Closer {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
  };
  std::unique_ptr<zip_file_t, Closer> file;
  std::size_t expected_size = 0;  // the directory's size when it gave one (already checked against the cap)
};

struct Archive::Impl {
  struct Closer {
    // Closes without writing anything back; zip_close could fail and leave the handle allocated.
    void operator()(zip_t* z) const { zip_discard(z); }
  };
  std::unique_ptr<zip_t, Closer> zip;
};

Entry::Entry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from Entry holds a null impl_, so read_all must not be called on it.
Entry::Entry(Entry&&) noexcept = default;
Entry& Entry::operator=(Entry&&) noexcept = default;
// Defaulted here because unique_ptr needs the complete Impl to delete it.
Entry::~Entry() = default;

// The stream is not rewound: after a successful read, a second call returns an empty string.
Expected<std::string, EntryError> Entry::read_all(std::size_t cap) {
  std::string data;
  // Sized once when the directory tells, so a large entry is never held twice while it grows.
  data.reserve(std::min(impl_->expected_size, cap));
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(impl_->file.get(), buffer, sizeof buffer);
    if (n < 0) return unexpected(EntryError{EntryError::Kind::Data, zip_file_strerror(impl_->file.get())});
    // Reading on until 0 matters, since libzip compares the checksum at the end of the data.
    if (n == 0) return data;
    // Tested before appending, so data never exceeds cap. With a cap of 100000, 65536 bytes held
    // and 40000 more are refused; exactly 100000 pass.
    if (data.size() + static_cast<std::size_t>(n) > cap) return unexpected(EntryError{EntryError::Kind::TooLarge, {}});
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Expected<Archive, OpenError> Archive::open(const std::filesystem::path& path, bool check_consistency,
                                           PathLinks links) {
  auto file = open_regular_file(path, links);
  if (!file) {
    const OpenFileError& e = file.error();
    switch (e.kind) {
      case OpenFileError::Kind::System: return unexpected(OpenError{OpenError::Kind::File, e.text, e.error_number});
      case OpenFileError::Kind::NotRegular: return unexpected(OpenError{OpenError::Kind::NotRegular, e.text});
      case OpenFileError::Kind::LinkInPath: return unexpected(OpenError{OpenError::Kind::LinkInPath, e.text});
    }
  }
  return open(std::move(*file), check_consistency);
}

Expected<Archive, OpenError> Archive::open(RegularFile file, bool check_consistency) {
  int code = 0;
  zip_t* z = zip_fdopen(file.handle.get(), check_consistency ? ZIP_CHECKCONS : 0, &code);
  if (z == nullptr) {  // the handle still owns the descriptor: zip_fdopen takes it only on success
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied before zip_error_fini, which frees the text.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return unexpected(OpenError{OpenError::Kind::Archive, std::move(text)});
  }
  // zip_discard now closes the descriptor; a handle still owning it would close it a second time.
  file.handle.release();
  auto impl = std::make_unique<Impl>();
  impl->zip.reset(z);
  return Archive(std::move(impl));
}

Expected<Entry, EntryError> Archive::open_entry(std::string_view name, std::size_t cap, NameMatch match) {
  zip_t* z = impl_->zip.get();
  // libzip needs a terminated string, which a string_view does not promise.
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(z, key.c_str(), match == NameMatch::IgnoreCase ? ZIP_FL_NOCASE : 0);
  if (index < 0) return unexpected(EntryError{EntryError::Kind::Missing, {}});
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    return unexpected(EntryError{EntryError::Kind::Open, zip_strerror(z)});
  }
  // Without a directory size, only the count in read_all enforces the cap.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) return unexpected(EntryError{EntryError::Kind::TooLarge, {}});
  zip_file_t* file = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return unexpected(EntryError{EntryError::Kind::Open, zip_strerror(z)});
  auto impl = std::make_unique<Entry::Impl>();
  impl->file.reset(file);
  // The size is at most cap here, so the cast loses nothing.
  if (st.valid & ZIP_STAT_SIZE) impl->expected_size = static_cast<std::size_t>(st.size);
  return Entry(std::move(impl));
}

Expected<std::string, EntryError> Archive::read(std::string_view name, std::size_t cap, NameMatch match) {
  auto entry = open_entry(name, cap, match);
  if (!entry) return unexpected(std::move(entry.error()));
  return entry->read_all(cap);
}

}  // namespace veltora::zip
