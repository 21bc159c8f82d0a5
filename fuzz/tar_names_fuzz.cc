// Archive entry names as bytes: the input is a list of names separated by NUL bytes, each made a
// relative path the way the directory walk finds them (no empty, "." or ".." components). Every
// name is written by the payload's tar.gz writer with its own bytes as content; the archive,
// read back by the tar layout itself (ustar name and prefix fields, PAX "path" records), holds
// exactly those names and contents in that order, and every header's checksum is right.

#include <archive.h>
#include <archive_entry.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "payload/tar_gz_writer.h"

namespace {

struct Entry {
  std::string name;
  std::string content;
};

// The path made of name's non-empty components other than "." and "..".
std::string RelativePath(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
    if (part.empty() || part == "." || part == "..") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// The whole file behind fd, from its start.
std::string ReadAll(int fd) {
  std::string out;
  char buf[65536];
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) out.append(buf, n);
  return out;
}

// The tar stream inside the gzip stream, through libarchive's raw format.
std::string Gunzip(const std::string& gz) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_raw(a.get());
  FUZZ_CHECK(archive_read_open_memory(a.get(), gz.data(), gz.size()) == ARCHIVE_OK);
  archive_entry* e;
  FUZZ_CHECK(archive_read_next_header(a.get(), &e) == ARCHIVE_OK);
  std::string tar;
  char buf[65536];
  la_ssize_t n;
  while ((n = archive_read_data(a.get(), buf, sizeof(buf))) > 0) tar.append(buf, n);
  FUZZ_CHECK(n == 0);
  return tar;
}

uint64_t Octal(std::string_view field) {
  uint64_t v = 0;
  for (char c : field) {
    if (c == '\0' || c == ' ') break;
    FUZZ_CHECK(c >= '0' && c <= '7');
    v = v * 8 + (c - '0');
  }
  return v;
}

// The value of the last "path" record of a PAX extended header ("<len> <key>=<value>\n").
std::string PaxPath(std::string_view records) {
  std::string path;
  while (!records.empty()) {
    const size_t space = records.find(' ');
    FUZZ_CHECK(space != std::string_view::npos);
    uint64_t len = 0;
    for (char c : records.substr(0, space)) {
      FUZZ_CHECK(c >= '0' && c <= '9' && len < (uint64_t{1} << 40));
      len = len * 10 + (c - '0');
    }
    FUZZ_CHECK(len > space + 1 && len <= records.size() && records[len - 1] == '\n');
    const std::string_view record = records.substr(space + 1, len - space - 2);
    if (record.starts_with("path=")) path = record.substr(5);
    records.remove_prefix(len);
  }
  return path;
}

std::vector<Entry> ReadTar(std::string_view tar) {
  std::vector<Entry> out;
  std::string pax_path;
  FUZZ_CHECK(tar.size() % 512 == 0);
  for (size_t pos = 0;;) {
    FUZZ_CHECK(pos + 512 <= tar.size());
    const std::string_view h = tar.substr(pos, 512);
    pos += 512;
    if (h.find_first_not_of('\0') == std::string_view::npos) {
      // The end marker: two zero blocks, and nothing after them.
      FUZZ_CHECK(tar.substr(pos) == std::string(512, '\0'));
      FUZZ_CHECK(pax_path.empty());
      return out;
    }
    uint64_t sum = 8 * ' ';
    for (size_t i = 0; i < 512; ++i) {
      if (i < 148 || i >= 156) sum += static_cast<unsigned char>(h[i]);
    }
    FUZZ_CHECK(Octal(h.substr(148, 8)) == sum);
    FUZZ_CHECK(h.substr(257, 6) == std::string_view("ustar\0", 6));
    auto field = [&](size_t offset, size_t size) {
      const std::string_view f = h.substr(offset, size);
      return f.substr(0, f.find('\0'));
    };
    const uint64_t size = Octal(h.substr(124, 12));
    FUZZ_CHECK(pos + size <= tar.size());
    const std::string_view data = tar.substr(pos, size);
    pos += (size + 511) / 512 * 512;
    if (h[156] == 'x') {
      pax_path = PaxPath(data);
      continue;
    }
    FUZZ_CHECK(h[156] == '0');
    std::string name(field(345, 155));
    if (!name.empty()) name += '/';
    name += field(0, 100);
    if (!pax_path.empty()) name = std::move(pax_path);
    pax_path.clear();
    out.push_back({std::move(name), std::string(data)});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Entry> want;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const size_t nul = input.find('\0');
    std::string name = RelativePath(input.substr(0, nul));
    input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
    if (!name.empty()) want.push_back({name, name});
  }

  const int fd = ::memfd_create("payload", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  {
    auto tar = kelo::TarGzWriter::Open(fd);
    FUZZ_CHECK(tar.has_value());
    for (const Entry& e : want) {
      std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                          archive_entry_free);
      archive_entry_copy_pathname(entry.get(), e.name.c_str());
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0644);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
      const auto header = (*tar)->WriteHeader(entry.get());
      if (!header) std::fprintf(stderr, "%s\n", header.error().message().c_str());
      FUZZ_CHECK(header.has_value());
      FUZZ_CHECK((*tar)->WriteData(e.content.data(), e.content.size()).has_value());
    }
    FUZZ_CHECK((*tar)->Close().has_value());
  }
  const std::string gz = ReadAll(fd);
  ::close(fd);

  const std::vector<Entry> got = ReadTar(Gunzip(gz));
  FUZZ_CHECK(got.size() == want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    FUZZ_CHECK(got[i].name == want[i].name);
    FUZZ_CHECK(got[i].content == want[i].content);
  }
  return 0;
}
