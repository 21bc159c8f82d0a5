#pragma once
// The development gateway (tools/dev-gateway, Node) as a child of the test: a real GraphQL
// server on 127.0.0.1 with a free port, a temp record directory and a script file for faults.
// The destructor stops it; no process is left behind.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/subprocess.h"
#include "support/test_support.h"

namespace kelo::testing {

class DevGateway {
 public:
  // Starts the server and waits for its port line. Throws std::runtime_error when it cannot.
  explicit DevGateway(std::string token = "test-token", bool tls = false);
  ~DevGateway();
  DevGateway(const DevGateway&) = delete;

  // False when node or the gateway's packages are missing (scripts/install-deps.sh installs them).
  static bool Available();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:<port>", or https with a self-signed certificate for 127.0.0.1 and
  // localhost when started with tls.
  std::string BaseUrl() const;
  // The PEM certificate the TLS gateway presents (empty without TLS).
  std::string CertFile() const { return cert_file_; }
  // The endpoint the agent derives for a localhost base URL.
  std::string GraphqlUrl() const { return BaseUrl() + "/graphql"; }

  // Replaces the fault rules (see server.js) and starts counting requests afresh; Requests()
  // then returns only what arrives after this call.
  void Script(const nlohmann::json& rules);

  // The recorded requests since the last Script(), in arrival order.
  std::vector<nlohmann::json> Requests() const;
  // The entries of every archive uploaded since the last Script(), in upload order, as the
  // gateway saved them.
  std::vector<ArchiveEntry> Uploaded() const;
  // The raw body bytes of a record.
  static std::string Body(const nlohmann::json& record);
  // The header values of a record, as [name, value] pairs in wire order.
  static std::vector<std::pair<std::string, std::string>> Headers(const nlohmann::json& record);
  // Everything the server wrote (for failure messages).
  std::string Output() const;

 private:
  std::string token_;
  TempDir dir_;
  std::optional<Subprocess> child_;
  std::thread drain_;
  std::shared_ptr<std::string> output_;
  int port_ = 0;
  std::string cert_file_;
  int generation_ = 0;
  int64_t mark_ = 0;
};

std::string Base64Decode(std::string_view in);

}  // namespace kelo::testing
