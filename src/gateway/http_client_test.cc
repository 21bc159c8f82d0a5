// The connection phases of the libcurl transport against real listeners on 127.0.0.1 that never
// answer: TCP set-up and the TLS handshake each fail on their own limit, with their own text.

#include "gateway/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "base/strings.h"

namespace kelo {
namespace {

// A TCP listener on 127.0.0.1 that never reads or writes. The kernel completes the TCP handshake
// of each connection while the accept queue has room, so a client is connected and then hears
// nothing. With full_queue the queue is filled first, and a client's TCP handshake never ends.
class SilentListener {
 public:
  explicit SilentListener(bool full_queue) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, full_queue ? 0 : 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(addr.sin_port);
    // A queue of length 0 takes one connection; the others wait in their handshake, as a
    // client's will.
    for (int i = 0; full_queue && i < 3; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)::connect(c, reinterpret_cast<sockaddr*>(&addr), len);
      fillers_.push_back(c);
    }
  }
  ~SilentListener() {
    for (int c : fillers_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

struct ConnectCase {
  const char* name;
  const char* scheme;
  bool full_queue;  // the TCP handshake never completes
  const char* want;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectPhase : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectPhase, FailsOnItsOwnLimitWithItsOwnText) {
  const ConnectCase& c = GetParam();
  SilentListener listener(c.full_queue);
  auto transport = newCurlTransport(/*verify_tls=*/true);
  auto ctx = CallContext::WithTimeout(std::chrono::seconds(60));
  HttpRequest req;
  req.url = StrCat(c.scheme, "://127.0.0.1:", listener.port(), "/graphql");
  req.body = "{}";
  req.ctx = &ctx;
  auto resp = transport->RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message(), StrCat("Post \"", req.url, "\": ", c.want));
  EXPECT_FALSE(ctx.Done());
}

INSTANTIATE_TEST_SUITE_P(
    Transport, ConnectPhase,
    ::testing::Values(
        ConnectCase{"TlsHandshakeNeverAnswered", "https", false, "net/http: TLS handshake timeout"},
        ConnectCase{"TcpHandshakeNeverEndsBeforeTls", "https", true, "dial tcp: i/o timeout"},
        ConnectCase{"TcpHandshakeNeverEnds", "http", true, "dial tcp: i/o timeout"}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// A failed request names its URL without the user information in it.
TEST(CurlTransport, ErrorTextsNameTheUrlWithoutCredentials) {
  int port = 0;
  {
    SilentListener closed(false);  // its port is free again, and refuses, once it is gone
    port = closed.port();
  }
  auto transport = newCurlTransport(/*verify_tls=*/true);
  auto ctx = CallContext::WithTimeout(std::chrono::seconds(60));
  HttpRequest req;
  req.url = StrCat("http://ci-user:s3cret-pass@127.0.0.1:", port, "/graphql");
  req.body = "{}";
  req.ctx = &ctx;
  auto resp = transport->RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message().rfind(
                StrCat("Post \"http://REDACTED@127.0.0.1:", port, "/graphql\": "), 0),
            0u)
      << resp.error().message();
  EXPECT_EQ(resp.error().message().find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace kelo
