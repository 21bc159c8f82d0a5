#pragma once
// SHA-256 (FIPS 180-4), for the digest of the uploaded archive that the log shows: the same
// value `sha256sum` prints for the file, so a reader can match it with what the gateway stored.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelo {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal characters; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const unsigned char* p);

  std::array<uint32_t, 8> h_;
  std::array<unsigned char, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes
};

}  // namespace kelo
