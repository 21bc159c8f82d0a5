/*
 * Runs a Node server as a child process for tests and talks to it through a directory: rules go in
 * as script.json, and each recorded request comes back as a JSON file under records. The
 * constructor starts the server, waits for its port and leaves a thread draining its output.
 * Script replaces the rules and hides the requests seen so far, so Requests and Uploaded cover
 * only what came after the latest call.
 */
#include "support/dev_gateway.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace kelo::testing {
namespace {

std::string ServerScript() { return std::string(KELO_SOURCE_DIR) + "/tools/dev-gateway/server.js"; }

// Returns an empty string when no candidate is executable, which Available reads as no gateway.
std::string NodeBinary() {
  for (const char* p : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// Shared by all gateways; guards the output text, which the drain thread appends to while Output
// copies it.
std::mutex output_mu;

}  // namespace

bool DevGateway::Available() {
  return !NodeBinary().empty() &&
         std::filesystem::exists(std::string(KELO_SOURCE_DIR) +
                                 "/tools/dev-gateway/node_modules/@apollo/server");
}

DevGateway::DevGateway(std::string token, bool tls)
    : token_(std::move(token)), output_(std::make_shared<std::string>()) {
  // Has to exist before Requests is called, since listing a missing directory throws.
  dir_.MakeDir("records");
  SpawnOptions options;
  // Port 0 lets the system pick a free port, which is why the server has to report it below.
  options.argv = {NodeBinary(),   ServerScript(),
                  "--record-dir", dir_.Join("records"),
                  "--token",      token_,
                  "--script",     dir_.Join("script.json"),
                  "--port",       "0"};
  if (tls) {
    cert_file_ = dir_.Join("cert.pem");
    const std::string key = dir_.Join("key.pem");
    auto openssl = Subprocess::Start(
        {{"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
          "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
          "-keyout", key, "-out", cert_file_},
         "", std::nullopt, false});
    if (!openssl) throw std::runtime_error("openssl: " + openssl.error().message());
    std::string out;
    openssl->ReadAll(&out, nullptr);
    if (!openssl->Wait()) throw std::runtime_error("openssl: " + out);
    options.argv.insert(options.argv.end(), {"--tls-cert", cert_file_, "--tls-key", key});
  }
  auto child = Subprocess::Start(options);
  if (!child) throw std::runtime_error("start dev gateway: " + child.error().message());
  child_.emplace(std::move(*child));

  // The first line is the port; stop waiting after 30 s.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{child_->stdout_fd(), POLLIN, 0};
    // The 200 ms poll keeps a silent server from blocking the loop past its deadline.
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(child_->stdout_fd(), buf, sizeof(buf));
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  const size_t nl = line.find('\n');
  // atoi stops at the newline, so "43121\n" gives 43121; text without a leading number gives 0 and
  // is rejected.
  if (nl == std::string::npos || (port_ = std::atoi(line.c_str())) <= 0) {
    // The destructor does not run when the constructor throws, so the server group is killed here.
    child_->SignalGroup(SIGKILL);
    throw std::runtime_error("dev gateway did not report its port: " + line);
  }
  *output_ = line.substr(nl + 1);
  const int fd = child_->stdout_fd();
  // The thread holds its own copy of the descriptor and a share of the text, so it never touches
  // the gateway object.
  drain_ = std::thread([fd, out = output_] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n <= 0) return;
      std::lock_guard lock(output_mu);
      out->append(buf, static_cast<size_t>(n));
    }
  });
}

DevGateway::~DevGateway() {
  // The order matters: killing the group closes the pipe's write end, which ends the drain
  // thread's read. Only after the join may child_ go, as the thread still reads from its
  // descriptor.
  if (child_) child_->SignalGroup(SIGKILL);
  if (drain_.joinable()) drain_.join();
  child_.reset();  // reaps the child
}

std::string DevGateway::BaseUrl() const {
  return (cert_file_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

std::string DevGateway::Output() const {
  std::lock_guard lock(output_mu);
  return *output_;
}

void DevGateway::Script(const nlohmann::json& rules) {
  auto all = Requests();
  // Requests is sorted by file name, so the last record has the highest seq as long as names sort
  // in that order. With records 1 to 3 the mark becomes 3, and later calls return seq 4 onwards.
  // With none, the old mark stays.
  if (!all.empty()) mark_ = all.back()["seq"].get<int64_t>();
  nlohmann::json script = {{"generation", ++generation_}, {"rules", rules}};
  const std::string tmp = dir_.Join("script.json.tmp");
  {
    // The inner block closes and flushes the stream before the rename, which then swaps the file
    // in whole, so the server cannot read half a script.
    std::ofstream out(tmp, std::ios::trunc);
    out << script.dump();
  }
  std::filesystem::rename(tmp, dir_.Join("script.json"));
}

std::vector<nlohmann::json> DevGateway::Requests() const {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Join("records"))) {
    if (e.path().extension() == ".json") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<nlohmann::json> out;
  for (const auto& f : files) {
    std::ifstream in(f);
    auto record = nlohmann::json::parse(in);
    if (record["seq"].get<int64_t>() > mark_) out.push_back(std::move(record));
  }
  return out;
}

std::vector<ArchiveEntry> DevGateway::Uploaded() const {
  std::vector<ArchiveEntry> entries;
  for (const auto& request : Requests()) {
    if (request["op"] != "upload") continue;
    // Takes only the first file of each upload; entries keep request order, and a path uploaded
    // twice appears twice.
    for (ArchiveEntry& entry : ReadTarGz(request["files"][0]["savedAs"])) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::string DevGateway::Body(const nlohmann::json& record) {
  return Base64Decode(record["bodyBase64"].get<std::string>());
}

std::vector<std::pair<std::string, std::string>> DevGateway::Headers(const nlohmann::json& record) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : record["headers"]) out.emplace_back(h[0], h[1]);
  return out;
}

std::string Base64Decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    const int v = value(c);
    // Skips padding, line breaks and other foreign characters instead of failing.
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Emits a byte once 8 bits are waiting. For "TQ==", T is 19 and Q is 16, so acc is 19 * 64 +
    // 16 = 1232 with 12 bits; shifting by 4 gives 77, "M", and the last 4 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace kelo::testing
