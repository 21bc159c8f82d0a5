#include "base/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/strings.h"

namespace kelo {

struct Digest::Context {
  EVP_MD_CTX* ctx = nullptr;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Algorithm algorithm) : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_MD_CTX_new();
  const EVP_MD* md = algorithm == Algorithm::kSha256 ? EVP_sha256() : EVP_sha512();
  // Only an allocation failure makes these fail: a programming or memory fault.
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, md, nullptr) != 1) std::abort();
}

Digest::~Digest() = default;

void Digest::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Digest::HexDigest() {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->ctx, md, &size) != 1) std::abort();
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 0xF]);
  }
  return hex;
}

std::string sha256Hex(std::string_view bytes) {
  Digest d(Digest::Algorithm::kSha256);
  d.Update(bytes);
  return d.HexDigest();
}

Result<FileDigests> digestFile(const std::string& path, int64_t max_bytes) {
  // A link is followed: Maven repositories on disk (Debian's) link their artifacts to the jars.
  // Anything but a regular file is refused before it is opened, since opening a device may act
  // on it. O_NONBLOCK and O_NOCTTY: should a FIFO or a terminal take the file's place in
  // between, the open neither waits for a writer nor takes a terminal; fstat refuses it below.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(StrCat(path, " is not a regular file"));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(PathError("open", path, errno));
  Status status;
  if (::fstat(fd, &st) != 0) {
    status = Fail(PathError("fstat", path, errno));
  } else if (!S_ISREG(st.st_mode)) {
    status = Fail(StrCat(path, " is not a regular file"));
  } else if (st.st_size > max_bytes) {
    status = Fail(StrCat(path, " is larger than ", max_bytes, " bytes"));
  }
  Digest sha256(Digest::Algorithm::kSha256), sha512(Digest::Algorithm::kSha512);
  int64_t total = 0;
  while (status) {
    char buf[64 * 1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = Fail(PathError("read", path, errno));
    if (n <= 0) break;
    total += n;
    // A file that grows while read is cut off where the limit says.
    if (total > max_bytes) status = Fail(StrCat(path, " is larger than ", max_bytes, " bytes"));
    sha256.Update(std::string_view(buf, static_cast<size_t>(n)));
    sha512.Update(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  if (!status) return Fail(status.error());
  return FileDigests{sha256.HexDigest(), sha512.HexDigest()};
}

}  // namespace kelo
