#include "base/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace kelo {
namespace {

std::string Sha256(std::string_view text, size_t piece = 0) {
  Digest sha(Digest::Algorithm::kSha256);
  if (piece == 0) {
    sha.Update(text);
  } else {
    for (size_t i = 0; i < text.size(); i += piece) sha.Update(text.substr(i, piece));
  }
  return sha.HexDigest();
}

// The published test vectors, including the lengths around the padding boundary (55 and 56
// bytes) and input fed in pieces that do not align with the 64-byte block.
TEST(Digest, KnownSha256Digests) {
  EXPECT_EQ(Sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Sha256(two_blocks), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256(std::string(55, 'a')),
            "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  EXPECT_EQ(Sha256(std::string(56, 'a')),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  const std::string million(1000000, 'a');
  const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  EXPECT_EQ(Sha256(million), expected);
  EXPECT_EQ(Sha256(million, 7), expected);
  EXPECT_EQ(Sha256(million, 64), expected);
}

// A file's two digests, against the values `sha256sum` and `sha512sum` print; anything but a
// regular file within the limit is refused, a FIFO without waiting for a writer, a device
// although it reads as empty.
TEST(Digest, DigestsARegularFileAndRefusesTheRest) {
  testing::TempDir tmp;
  const std::string file = tmp.WriteFile("a.jar", "abc");
  auto d = digestFile(file, 3);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(
      d->sha512,
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
      "a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(sha256Hex("abc"), d->sha256);
  const std::string fifo = tmp.Join("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = tmp.Join("link");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  for (const auto& [path, text] :
       {std::pair{file + "x", "no such file"}, std::pair{fifo, "is not a regular file"},
        std::pair{std::string("/dev/null"), "is not a regular file"}}) {
    auto r = digestFile(path, 3);
    ASSERT_FALSE(r) << path;
    EXPECT_NE(r.error().message().find(text), std::string::npos) << r.error().message();
  }
  // A link to a regular file counts as the file: disk repositories link their jars.
  auto linked = digestFile(link, 3);
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->sha256, d->sha256);
  auto big = digestFile(file, 2);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("larger than 2 bytes"), std::string::npos);
}

}  // namespace
}  // namespace kelo
