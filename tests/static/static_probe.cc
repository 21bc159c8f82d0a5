// Linked like the static agent, run by scripts/check-static.sh (also inside an empty root):
// shows that the static libcurl reaches a local HTTP listener by numeric address, by
// "localhost" and by each host name given as an argument (from /etc/hosts), and that owner-name
// lookups (as the tar writer does them) return or fail cleanly, all without NSS modules.
//
// Prints one line per check; exits 0 only when every fetch succeeded.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr char kBody[] = "static-probe-ok";

// Answers every connection with kBody until the process ends.
void Serve(int listener) {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string request;
    char buf[1024];
    ssize_t n;
    while (request.find("\r\n\r\n") == std::string::npos &&
           (n = ::read(fd, buf, sizeof(buf))) > 0)
      request.append(buf, static_cast<size_t>(n));
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " +
                              std::to_string(sizeof(kBody) - 1) +
                              "\r\nConnection: close\r\n\r\n" + kBody;
    if (::write(fd, reply.data(), reply.size()) < 0) std::perror("write");
    ::close(fd);
  }
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

bool Fetch(const std::string& host, int port) {
  const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  const bool ok = rc == CURLE_OK && body == kBody;
  std::printf("fetch %s: %s\n", url.c_str(),
              ok ? "ok" : rc != CURLE_OK ? curl_easy_strerror(rc) : "unexpected body");
  return ok;
}

void OwnerNames() {
  char buf[4096];
  passwd pw;
  passwd* pw_result = nullptr;
  const int pw_rc = ::getpwuid_r(::getuid(), &pw, buf, sizeof(buf), &pw_result);
  std::printf("user %u: %s\n", ::getuid(),
              pw_rc == 0 && pw_result ? pw.pw_name : "no name (left empty)");
  group gr;
  group* gr_result = nullptr;
  const int gr_rc = ::getgrgid_r(::getgid(), &gr, buf, sizeof(buf), &gr_result);
  std::printf("group %u: %s\n", ::getgid(),
              gr_rc == 0 && gr_result ? gr.gr_name : "no name (left empty)");
}

}  // namespace

int main(int argc, char** argv) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("listen on 127.0.0.1");
    return 1;
  }
  std::thread(Serve, listener).detach();
  const int port = ntohs(addr.sin_port);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::printf("%s\n", curl_version());
  bool ok = Fetch("127.0.0.1", port);
  ok = Fetch("localhost", port) && ok;
  for (int i = 1; i < argc; ++i) ok = Fetch(argv[i], port) && ok;
  OwnerNames();
  curl_global_cleanup();
  return ok ? 0 : 1;
}
