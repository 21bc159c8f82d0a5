#pragma once
// The payload upload: a GraphQL multipart mutation carrying payload.tar.gz.

#include <string>
#include <string_view>

#include "base/error.h"
#include "ci/pipeline_info.h"
#include "gateway/gateway_info.h"

namespace kelo {

extern const char kUploadPipelinePayloadOperation[];
// The form field that binds file part "0" to the mutation's upload variable.
extern const char kUploadMap[];

// The "operations" form field: {"query":...,"variables":{"input":{"details":{...},"upload":null}}}.
Result<std::string> marshalUploadOperations(const PipelineInfo& pipelineInfo);

// Builds a multipart/form-data body in memory.
class MultipartWriter {
 public:
  explicit MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}
  void AddField(std::string_view name, std::string_view value);
  // Opens a file part; its content is appended with Append.
  void CreateFormFile(std::string_view field, std::string_view file_name);
  void Append(std::string_view bytes) { body_.append(bytes); }
  // Makes room for a body of about n bytes at once, so that a large file is not copied while
  // the buffer grows (which would hold the old and the new buffer at the same time).
  void Reserve(size_t n) { body_.reserve(n); }
  // Writes the final delimiter.
  void Close();
  const std::string& body() const { return body_; }
  std::string ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

 private:
  // Header lines must be given in byte-wise order of their names.
  void OpenPart(std::initializer_list<std::pair<std::string_view, std::string>> headers);
  std::string boundary_;
  std::string body_;
};

// 60 lower-case hexadecimal characters from 30 secure random bytes.
Result<std::string> newMultipartBoundary();

Status sendPayloadToKeloGateway(const KeloGatewayInfo* gatewayInfo,
                                const PipelineInfo* pipelineInfo, const std::string& archivePath);

}  // namespace kelo
