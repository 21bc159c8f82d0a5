/*
 * Sends a GraphQL request over HTTP and turns the answer into decoded data or a readable error.
 * GraphQLClient::execute marshals the request, then splits on the status: a 200 body is parsed,
 * its data goes to the caller's decoder, and its error list becomes the failure text, while other
 * statuses become a GraphQLHTTPError. Both branches share decodeGraphQLResponse, which checks JSON
 * types by hand and reports mismatches through TypeError. The client's last_failed_ keeps the
 * start of an answer that had a non-200 status or did not parse.
 */
#include "gateway/graphql.h"

#include <sstream>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/strings.h"

namespace kelo {
namespace {

// Merges several lambdas into one callable, so std::visit picks the branch by the type of the
// variant's current alternative.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// clang 16 does not deduce an aggregate's template arguments from its initializers.
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::string JsonTypeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::null:
      return "null";
    // Integer, unsigned and float kinds all land here and share one name.
    default:
      return "number";
  }
}

// A string where a line number belongs gives "json: cannot unmarshal string into field
// errors.locations.line of type int".
Error TypeError(const nlohmann::json& v, std::string_view where, std::string_view want) {
  return Error(
      StrCat("json: cannot unmarshal ", JsonTypeName(v), " into field ", where, " of type ", want));
}

// The parser's message without its "[json.exception...]" tag.
std::string ParseErrorText(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    const size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

// Appends one complete object to the writer, so inside a list the caller must have opened the
// array. Empty path, locations and extensions are left out rather than written as empty values.
void WriteGraphQLError(JsonWriter& w, const GraphQLError& e) {
  w.BeginObject().Key("message").String(e.Message);
  if (!e.Path.empty()) {
    w.Key("path").BeginArray();
    for (const auto& p : e.Path) {
      std::visit(
          Overloaded{[&](const std::string& name) { w.String(name); },
                     [&](int64_t index) { w.Int(index); }, [&](uint64_t index) { w.Uint(index); },
                     [&](double index) { w.Number(index); }},
          p);
    }
    w.EndArray();
  }
  if (!e.Locations.empty()) {
    w.Key("locations").BeginArray();
    for (const auto& l : e.Locations) {
      w.BeginObject();
      if (l.Line != 0) w.Key("line").Int(l.Line);
      if (l.Column != 0) w.Key("column").Int(l.Column);
      w.EndObject();
    }
    w.EndArray();
  }
  if (e.Extensions.is_object() && !e.Extensions.empty()) w.Key("extensions").Value(e.Extensions);
  w.EndObject();
}

// Walks v without recursion, so that any depth can be measured.
bool NestedDeeperThan(const nlohmann::json& v, size_t limit) {
  // Each entry pairs a node with its depth, and v itself counts as 1. With limit 1, {"a":5}
  // passes, but {"a":{}} does not, because the inner object sits at depth 2.
  std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&v, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    // Scalars add no level, so only objects and arrays are measured.
    if (!node->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

// A null entry yields a default error, and null or absent fields keep their defaults. The first
// field of a wrong type fails the whole entry.
Result<GraphQLError> DecodeGraphQLError(const nlohmann::json& v) {
  GraphQLError e;
  if (v.is_null()) return e;
  if (!v.is_object()) return Fail(TypeError(v, "errors", "GraphQLError"));
  if (auto ok = decodeStringField(v, "message", "errors.message", &e.Message); !ok) {
    return Fail(ok.error());
  }
  if (auto it = v.find("path"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(TypeError(*it, "errors.path", "path"));
    for (const auto& p : *it) {
      if (p.is_string()) {
        e.Path.emplace_back(p.get<std::string>());
      } else if (p.is_number_unsigned()) {
        e.Path.emplace_back(p.get<uint64_t>());
      } else if (p.is_number_integer()) {
        e.Path.emplace_back(p.get<int64_t>());
      } else if (p.is_number_float()) {
        e.Path.emplace_back(p.get<double>());
      } else {
        // Unlike a null field, a null inside the path is rejected, as are booleans, objects and
        // arrays.
        return Fail(StrCat("unexpected path entry of type ", JsonTypeName(p), " in error path"));
      }
    }
  }
  if (auto it = v.find("locations"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(TypeError(*it, "errors.locations", "[]Location"));
    for (const auto& l : *it) {
      if (!l.is_object()) return Fail(TypeError(l, "errors.locations", "Location"));
      GraphQLLocation loc;
      // Both members go through the same check, with the key also completing the field name in the
      // error. A float such as 3.0 is refused, since it is not stored as an integer.
      for (auto [key, dst] : {std::pair{"line", &loc.Line}, std::pair{"column", &loc.Column}}) {
        auto m = l.find(key);
        if (m == l.end() || m->is_null()) continue;
        if (!m->is_number_integer() && !m->is_number_unsigned()) {
          return Fail(TypeError(*m, StrCat("errors.locations.", key), "int"));
        }
        *dst = m->get<int64_t>();
      }
      e.Locations.push_back(loc);
    }
  }
  if (auto it = v.find("extensions"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return Fail(TypeError(*it, "errors.extensions", "map"));
    e.Extensions = *it;
  }
  return e;
}

}  // namespace

// Null passes as well as an object, so a caller that accepts the value must still handle null.
Status expectObject(const nlohmann::json& v, const char* where) {
  if (v.is_null() || v.is_object()) return {};
  return Fail(TypeError(v, where, "object"));
}

// A missing or null key succeeds and leaves *out untouched, so the caller's earlier value acts as
// the default. The where text is used only in the error and can carry the full path, as
// "errors.message" does for "message".
Status decodeStringField(const nlohmann::json& obj, const char* key, const char* where,
                         std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(TypeError(*it, where, "string"));
  *out = it->get<std::string>();
  return {};
}

Status decodeBoolField(const nlohmann::json& obj, const char* key, const char* where, bool* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return Fail(TypeError(*it, where, "bool"));
  *out = it->get<bool>();
  return {};
}

// The variables key is dropped when unset, while operationName is written even when empty.
// Variables are inserted raw, not quoted as a string, so they must already be JSON text.
std::string marshalGraphQLRequest(const GraphQLRequest& request) {
  JsonWriter w;
  w.BeginObject().Key("query").String(request.Query);
  if (request.Variables) w.Key("variables").Raw(*request.Variables);
  w.Key("operationName").String(request.OperationName).EndObject();
  return *w.Finish();
}

// Names are joined with dots and indexes are bracketed: "user", 0, "name" gives "user[0].name". An
// empty path gives an empty string, which GraphQLError::Error relies on to skip the separating
// space.
std::string renderGraphQLPath(const std::vector<GraphQLPathEntry>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    std::visit(Overloaded{[&](const std::string& name) {
                            if (i > 0) out.push_back('.');
                            out += name;
                          },
                          [&](int64_t index) { out += StrCat("[", index, "]"); },
                          [&](uint64_t index) { out += StrCat("[", index, "]"); },
                          [&](double index) { out += StrCat("[", JsonNumber(index), "]"); }},
               path[i]);
  }
  return out;
}

// Builds "file:line: path message", for example "input:3: user[0].name not found". Only the first
// location is used, and "input" replaces a file name that is absent, empty or not a string.
std::string GraphQLError::Error() const {
  std::string file;
  if (Extensions.is_object()) {
    auto it = Extensions.find("file");
    if (it != Extensions.end() && it->is_string()) file = it->get<std::string>();
  }
  if (file.empty()) file = "input";
  std::string out = file;
  if (!Locations.empty()) out += StrCat(":", Locations.front().Line);
  out += ": ";
  if (const std::string p = renderGraphQLPath(Path); !p.empty()) out += p + " ";
  out += Message;
  return out;
}

std::string graphQLErrorListText(const GraphQLErrorList& errors) {
  std::string out;
  for (const auto& e : errors) out += e.Error() + "\n";
  return out;
}

std::string GraphQLHTTPError::Error() const {
  JsonWriter w;
  w.BeginObject().Key("data").Value(Response.Data);
  if (Response.Extensions.is_object() && !Response.Extensions.empty()) {
    w.Key("extensions").Value(Response.Extensions);
  }
  if (!Response.Errors.empty()) {
    w.Key("errors").BeginArray();
    for (const auto& e : Response.Errors) WriteGraphQLError(w, e);
    w.EndArray();
  }
  w.EndObject();
  // If the writer fails, the text simply ends after the status and colon.
  return StrCat("returned error ", StatusCode, ": ", w.Finish().value_or(""));
}

Result<GraphQLResponse> decodeGraphQLResponse(const nlohmann::json& body) {
  GraphQLResponse r;
  if (body.is_null()) return r;
  if (!body.is_object()) return Fail(TypeError(body, "response", "GraphQLResponse"));
  // Checked before any part of the body is copied, because copying a json value recurses through
  // its levels.
  if (NestedDeeperThan(body, kMaxGraphQLAnswerDepth)) {
    return Fail(StrCat("response nested deeper than ", kMaxGraphQLAnswerDepth, " levels"));
  }
  if (auto it = body.find("data"); it != body.end()) r.Data = *it;
  if (auto it = body.find("errors"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(TypeError(*it, "errors", "GraphQLErrorList"));
    for (const auto& e : *it) {
      auto decoded = DecodeGraphQLError(e);
      // One malformed entry discards the whole response, including its data.
      if (!decoded) return Fail(decoded.error());
      r.Errors.push_back(std::move(*decoded));
    }
  }
  if (auto it = body.find("extensions"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) return Fail(TypeError(*it, "extensions", "map"));
    r.Extensions = *it;
  }
  return r;
}

Status GraphQLClient::execute(CallContext& ctx, const GraphQLRequest& request,
                              const GraphQLDataDecoder& responseData) {
  const std::string body = marshalGraphQLRequest(request);
  HttpRequest req;
  req.method = method_;
  req.url = endpoint_;
  req.body = body;
  req.ctx = &ctx;
  req.SetHeader("Content-Type", "application/json");
  auto resp = http_->Do(req);
  if (!resp) return Fail(resp.error());
  // Captured up front because two later branches store it; the body is a shortened copy, so
  // resp->body stays whole for parsing.
  FailedAnswer answer{resp->status, "", resp->body.substr(0, FailedAnswer::kKeptBodyBytes)};
  for (const HttpHeader& h : resp->headers) {
    if (h.name == "Content-Type") answer.content_type = h.value;
  }

  if (resp->status == 200) {
    // Only the first JSON value counts; whatever follows it is ignored.
    std::istringstream in(resp->body);
    nlohmann::json parsed;
    try {
      in >> parsed;
    } catch (const std::exception& e) {
      // A read error explains broken JSON better than the parser's message, so it wins, and
      // last_failed_ is then left unchanged.
      if (resp->body_error) return Fail(*resp->body_error);
      last_failed_ = std::move(answer);
      return Fail(ParseErrorText(e));
    }
    auto decoded = decodeGraphQLResponse(parsed);
    if (!decoded) return Fail(decoded.error());
    // Runs before the error list is examined, so the caller receives partial data even when
    // execute then fails. A decoder failure takes precedence over the server's errors.
    if (auto ok = responseData(decoded->Data); !ok) return ok;
    if (!decoded->Errors.empty()) return Fail(graphQLErrorListText(decoded->Errors));
    return {};
  }

  last_failed_ = std::move(answer);
  std::string text = clipErrorBody(resp->body);
  if (resp->body_error) text = StrCat("<unreadable: ", resp->body_error->message(), ">");
  GraphQLHTTPError http_error{resp->status, {}};
  std::optional<GraphQLResponse> parsed;
  try {
    // A clipped body is no JSON any more; it stands as the message.
    if (text.size() == resp->body.size() || resp->body_error) {
      auto decoded = decodeGraphQLResponse(nlohmann::json::parse(text));
      if (decoded) parsed = std::move(*decoded);
    }
  } catch (const std::exception&) {
  }
  if (parsed) {
    http_error.Response = std::move(*parsed);
  } else {
    // Also reached when the body is valid JSON of the wrong shape, such as an array; the text
    // becomes the single error's message.
    GraphQLError whole;
    whole.Message = text;
    http_error.Response.Errors.push_back(std::move(whole));
  }
  return Fail(http_error.Error());
}

}  // namespace kelo
