#pragma once
// The payload's tar.gz writer: ustar entries, PAX headers only where a value does not fit, in
// one gzip stream without name or timestamp. Entry names are bytes and are stored as they are,
// whatever the process locale and whether or not they are UTF-8.

#include <cstddef>
#include <memory>

#include "base/error.h"

struct archive;
struct archive_entry;

namespace kelo {

class TarGzWriter {
 public:
  // Writes into fd, which stays the caller's. Fails with libarchive's text.
  static Result<std::unique_ptr<TarGzWriter>> Open(int fd);
  // Closes as Close does when it was not called, ignoring errors.
  ~TarGzWriter();
  TarGzWriter(const TarGzWriter&) = delete;
  TarGzWriter& operator=(const TarGzWriter&) = delete;

  // Starts an entry, finishing the one before; its content follows through WriteData.
  Status WriteHeader(archive_entry* entry);
  // Fails unless all of data went into the current entry.
  Status WriteData(const void* data, size_t size);
  // The end-of-archive marker, then the gzip trailer.
  Status Close();

 private:
  class GzipStream;
  class Records;
  TarGzWriter() = default;
  Status Begin(Records& records, archive_entry* entry);
  Records& Ustar();
  Records& PaxBinary();

  std::unique_ptr<GzipStream> gzip_;
  // Plain ASCII names: libarchive's pax-restricted writer, as the archive has always been made.
  std::unique_ptr<Records> pax_;
  // Other names, made when first needed: the ustar writer stores them raw when they fit its
  // fields, the pax writer in binary header mode in a PAX "path" record when they do not.
  std::unique_ptr<Records> ustar_;
  std::unique_ptr<Records> pax_binary_;
  Records* current_ = nullptr;
  bool closed_ = false;
};

}  // namespace kelo
