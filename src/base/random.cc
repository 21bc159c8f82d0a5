#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace kelo {
namespace {
constexpr char kHex[] = "0123456789abcdef";
}

Status SecureRandomBytes(void* buf, size_t len) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::getrandom(p + got, len - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("getrandom: " + ErrnoText(errno));
    }
    got += static_cast<size_t>(n);
  }
  return {};
}

Result<std::string> NewUuidV4() {
  uint8_t b[16];
  if (auto s = SecureRandomBytes(b, sizeof(b)); !s) return Fail(s.error());
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

Result<std::string> RandomHex(size_t len) {
  std::string bytes(len, '\0');
  if (auto s = SecureRandomBytes(bytes.data(), len); !s) return Fail(s.error());
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

}  // namespace kelo
