#include "base/sha256.h"

#include <gtest/gtest.h>

namespace kelo {
namespace {

std::string Digest(std::string_view text, size_t piece = 0) {
  Sha256 sha;
  if (piece == 0) {
    sha.Update(text);
  } else {
    for (size_t i = 0; i < text.size(); i += piece) sha.Update(text.substr(i, piece));
  }
  return sha.HexDigest();
}

// The published test vectors, including the lengths around the padding boundary (55 and 56
// bytes) and input fed in pieces that do not align with the 64-byte block.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Digest(two_blocks), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Digest(std::string(55, 'a')),
            "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  EXPECT_EQ(Digest(std::string(56, 'a')),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  const std::string million(1000000, 'a');
  const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  EXPECT_EQ(Digest(million), expected);
  EXPECT_EQ(Digest(million, 7), expected);
  EXPECT_EQ(Digest(million, 64), expected);
}

}  // namespace
}  // namespace kelo
