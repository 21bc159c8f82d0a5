#include "payload/tar_gz_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <string_view>

namespace kelo {
namespace {

std::string ArchiveErrorText(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

// libarchive's raw format behind its gzip filter: one pass-through entry that carries the tar
// records written by the Records below.
class TarGzWriter::GzipStream {
 public:
  explicit GzipStream(int fd) : a_(archive_write_new()) {
    archive_write_set_format_raw(a_);
    archive_write_add_filter_gzip(a_);
    archive_write_set_options(a_, "gzip:!timestamp");
    archive_write_set_bytes_in_last_block(a_, 1);
    if (archive_write_open_fd(a_, fd) != ARCHIVE_OK) return;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    ok_ = archive_write_header(a_, entry) == ARCHIVE_OK;
    archive_entry_free(entry);
  }
  ~GzipStream() {
    archive_write_close(a_);
    archive_write_free(a_);
  }
  bool ok() const { return ok_; }
  archive* get() { return a_; }
  la_ssize_t Write(const void* data, size_t size) { return archive_write_data(a_, data, size); }
  // Flushes the compressor and writes the gzip trailer.
  Status Close() {
    if (archive_write_close(a_) != ARCHIVE_OK) return Fail(ArchiveErrorText(a_));
    return {};
  }

 private:
  archive* a_;
  bool ok_ = false;
};

// One libarchive tar writer whose records go into the gzip stream unblocked, so that the records
// of several writers follow one another in the order they were written. Only one writer's
// end-of-archive marker belongs to the stream: the others drop their output when they close.
class TarGzWriter::Records {
 public:
  enum class Kind { kPaxRestricted, kUstar, kPaxBinary };

  Records(GzipStream* out, Kind kind) : out_(out), a_(archive_write_new()) {
    if (kind == Kind::kUstar) {
      archive_write_set_format_ustar(a_);
    } else {
      archive_write_set_format_pax_restricted(a_);
    }
    // Names are taken as bytes, never converted through the process locale.
    if (kind == Kind::kPaxBinary) {
      archive_write_set_format_option(a_, "pax", "hdrcharset", "BINARY");
    }
    archive_write_set_bytes_per_block(a_, 0);
    ok_ = archive_write_open(a_, this, nullptr, &Records::Forward, nullptr) == ARCHIVE_OK;
  }
  ~Records() {
    dropping_ = true;
    archive_write_free(a_);
  }
  bool ok() const { return ok_; }
  archive* get() { return a_; }
  // Writes the end-of-archive marker into the stream.
  Status Close() {
    if (archive_write_close(a_) != ARCHIVE_OK) return Fail(ArchiveErrorText(a_));
    return {};
  }

 private:
  static la_ssize_t Forward(archive* a, void* self, const void* data, size_t size) {
    auto* records = static_cast<Records*>(self);
    if (records->dropping_) return static_cast<la_ssize_t>(size);
    const la_ssize_t n = records->out_->Write(data, size);
    if (n < 0) {
      archive_set_error(a, archive_errno(records->out_->get()), "%s",
                        ArchiveErrorText(records->out_->get()).c_str());
    }
    return n;
  }

  GzipStream* out_;
  archive* a_;
  bool ok_ = false;
  bool dropping_ = false;
};

Result<std::unique_ptr<TarGzWriter>> TarGzWriter::Open(int fd) {
  std::unique_ptr<TarGzWriter> w(new TarGzWriter);
  w->gzip_ = std::make_unique<GzipStream>(fd);
  if (!w->gzip_->ok()) return Fail(ArchiveErrorText(w->gzip_->get()));
  w->pax_ = std::make_unique<Records>(w->gzip_.get(), Records::Kind::kPaxRestricted);
  if (!w->pax_->ok()) return Fail(ArchiveErrorText(w->pax_->get()));
  return w;
}

TarGzWriter::~TarGzWriter() {
  if (!closed_) (void)Close();
}

TarGzWriter::Records& TarGzWriter::Ustar() {
  if (!ustar_) ustar_ = std::make_unique<Records>(gzip_.get(), Records::Kind::kUstar);
  return *ustar_;
}

TarGzWriter::Records& TarGzWriter::PaxBinary() {
  if (!pax_binary_) pax_binary_ = std::make_unique<Records>(gzip_.get(), Records::Kind::kPaxBinary);
  return *pax_binary_;
}

Status TarGzWriter::Begin(Records& records, archive_entry* entry) {
  if (!records.ok()) return Fail(ArchiveErrorText(records.get()));
  if (archive_write_header(records.get(), entry) != ARCHIVE_OK) {
    return Fail(ArchiveErrorText(records.get()));
  }
  current_ = &records;
  return {};
}

Status TarGzWriter::WriteHeader(archive_entry* entry) {
  // The entry before goes out whole, padding included, before another writer may follow it.
  if (current_ != nullptr && archive_write_finish_entry(current_->get()) != ARCHIVE_OK) {
    return Fail(ArchiveErrorText(current_->get()));
  }
  current_ = nullptr;
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr || IsAscii(name)) return Begin(*pax_, entry);

  // libarchive's pax writer would convert such a name through the process locale, and would
  // give it a PAX header whether it fits the ustar fields or not.
  Records& ustar = Ustar();
  if (!ustar.ok()) return Fail(ArchiveErrorText(ustar.get()));
  const int rc = archive_write_header(ustar.get(), entry);
  if (rc == ARCHIVE_OK) {
    current_ = &ustar;
    return {};
  }
  // The ustar writer refuses a value that does not fit its fields before writing anything.
  if (rc != ARCHIVE_FAILED) return Fail(ArchiveErrorText(ustar.get()));
  return Begin(PaxBinary(), entry);
}

Status TarGzWriter::WriteData(const void* data, size_t size) {
  if (current_ == nullptr) return Fail("no entry to write to");
  const la_ssize_t n = archive_write_data(current_->get(), data, size);
  if (n < 0 || static_cast<size_t>(n) != size) return Fail(ArchiveErrorText(current_->get()));
  return {};
}

Status TarGzWriter::Close() {
  closed_ = true;
  Status status;
  // The last entry's padding goes out before its writer may drop what it writes on closing.
  if (current_ != nullptr && archive_write_finish_entry(current_->get()) != ARCHIVE_OK) {
    status = Fail(ArchiveErrorText(current_->get()));
  }
  current_ = nullptr;
  ustar_.reset();
  pax_binary_.reset();
  if (auto closed = pax_->Close(); !closed && status) status = closed;
  if (auto closed = gzip_->Close(); !closed && status) status = closed;
  return status;
}

}  // namespace kelo
