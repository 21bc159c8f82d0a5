#pragma once
// GraphQL over HTTP: one JSON POST per call, the answer's "data" handed to the caller's decoder,
// and the three error shapes a call can end with.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "gateway/call_context.h"
#include "gateway/http_client.h"

namespace kelo {

struct GraphQLRequest {
  std::string Query;
  // Compact JSON text of the variables object; none leaves the key out.
  std::optional<std::string> Variables;
  std::string OperationName;
};

// The request body: {"query":...,"variables":...,"operationName":...}.
std::string marshalGraphQLRequest(const GraphQLRequest& request);

struct GraphQLLocation {
  int64_t Line = 0;
  int64_t Column = 0;
};

// One step of an error's path: a field name, or a list index. Any JSON number is an index and
// is kept as the number it is: whole numbers exactly, others as a double.
using GraphQLPathEntry = std::variant<std::string, int64_t, uint64_t, double>;

struct GraphQLError {
  std::string Message;
  std::vector<GraphQLPathEntry> Path;
  std::vector<GraphQLLocation> Locations;
  nlohmann::json Extensions;  // an object, or null when absent

  // "<file>[:<line>]: [<path> ]<message>"; the file is extensions.file or "input".
  std::string Error() const;
};

// "a.b[2].c"; an index in its shortest form ("[1.5]", "[2]" for 2.0).
std::string renderGraphQLPath(const std::vector<GraphQLPathEntry>& path);

using GraphQLErrorList = std::vector<GraphQLError>;
// Each error's text followed by a line feed.
std::string graphQLErrorListText(const GraphQLErrorList& errors);

struct GraphQLResponse {
  nlohmann::json Data;  // null when absent
  GraphQLErrorList Errors;
  nlohmann::json Extensions;  // null when absent
};

struct GraphQLHTTPError {
  int StatusCode = 0;
  GraphQLResponse Response;
  // "returned error <status>: <response as compact JSON>"
  std::string Error() const;
};

// Containers nested deeper than this in an answer (the answer object is level 1) make it
// undecodable: copying and writing values recurse, and a hostile answer must not exhaust the stack.
inline constexpr size_t kMaxGraphQLAnswerDepth = 512;

// Decodes one GraphQL answer object. Fails on a shape that does not fit (a path entry that is
// neither a string nor a number, a message that is not a string...) or on nesting deeper than
// kMaxGraphQLAnswerDepth.
Result<GraphQLResponse> decodeGraphQLResponse(const nlohmann::json& body);

// Decodes the answer's "data" into the caller's record; called with null when "data" is null
// or absent.
using GraphQLDataDecoder = std::function<Status(const nlohmann::json& data)>;

// An answer that failed a call: any status but 200, or a 200 whose body was no GraphQL answer.
// The body is kept up to kKeptBodyBytes, for a hint to the reader of the log.
struct FailedAnswer {
  static constexpr size_t kKeptBodyBytes = 512;
  int status = 0;
  std::string content_type;
  std::string body;
};

class GraphQLClient {
 public:
  GraphQLClient(std::string endpoint, HTTPClient* http, std::string method = "POST")
      : endpoint_(std::move(endpoint)), http_(http), method_(std::move(method)) {}

  const std::string& endpoint() const { return endpoint_; }
  // The last answer that failed a call of this client, if any.
  const std::optional<FailedAnswer>& lastFailedAnswer() const { return last_failed_; }

  // Fails with the transport's error, the parser's error, the GraphQLErrorList text of a 200
  // answer with errors, or the GraphQLHTTPError text of any status but 200.
  Status execute(CallContext& ctx, const GraphQLRequest& request,
                 const GraphQLDataDecoder& responseData);

 private:
  std::string endpoint_;
  HTTPClient* http_;
  std::string method_;
  std::optional<FailedAnswer> last_failed_;
};

// Helpers for decoders: the member `key` of obj converted to the C++ type, with a JSON
// decoder's error text when the type does not fit; null or absent leaves *out unchanged.
Status decodeStringField(const nlohmann::json& obj, const char* key, const char* where,
                         std::string* out);
Status decodeBoolField(const nlohmann::json& obj, const char* key, const char* where, bool* out);
// Fails unless v is null or an object.
Status expectObject(const nlohmann::json& v, const char* where);

}  // namespace kelo
