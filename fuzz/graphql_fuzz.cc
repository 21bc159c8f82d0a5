// GraphQL answers from the gateway: the fuzz input is the answer body behind a fake transport
// (the first byte picks the status and whether the body broke off). A call either succeeds or
// fails with a text; the error texts are never empty; and the text of an HTTP error carries the
// answer as JSON that reads back to the decoded answer, or to the raw body when it did not decode.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
#include "gateway/call_context.h"
#include "gateway/graphql.h"
#include "gateway/http_client.h"

namespace {

using nlohmann::json;

class CannedTransport : public kelo::HttpTransport {
 public:
  explicit CannedTransport(kelo::HttpResponse response) : response_(std::move(response)) {}
  kelo::Result<kelo::HttpResponse> RoundTrip(kelo::HttpRequest&) override { return response_; }

 private:
  kelo::HttpResponse response_;
};

constexpr int kErrorStatuses[] = {400, 401, 403, 404, 429, 500, 502, 503};

// The JSON part of "returned error <status>: <json>", parsed; discarded when it is not JSON.
json HttpErrorJson(std::string_view text, int status) {
  const std::string prefix = "returned error " + std::to_string(status) + ": ";
  FUZZ_CHECK(text.starts_with(prefix));
  text.remove_prefix(prefix.size());
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!parsed.is_discarded());
  FUZZ_CHECK(parsed.is_object());
  FUZZ_CHECK(parsed.contains("data"));
  return parsed;
}

void CheckDecoded(const kelo::GraphQLResponse& r) {
  for (const auto& e : r.Errors) {
    const std::string text = e.Error();
    FUZZ_CHECK(!text.empty());
    FUZZ_CHECK(std::string_view(text).ends_with(e.Message));
  }
  const std::string list = kelo::graphQLErrorListText(r.Errors);
  FUZZ_CHECK(r.Errors.empty() == list.empty());
  if (!list.empty()) FUZZ_CHECK(list.back() == '\n');

  const kelo::GraphQLHTTPError http_error{500, r};
  json back = HttpErrorJson(http_error.Error(), 500);
  FUZZ_CHECK(fuzz::NumbersAsDoubles(back["data"]) == fuzz::NumbersAsDoubles(r.Data));
  if (r.Extensions.is_object() && !r.Extensions.empty()) {
    FUZZ_CHECK(fuzz::NumbersAsDoubles(back["extensions"]) == fuzz::NumbersAsDoubles(r.Extensions));
  }
  if (r.Errors.empty()) {
    FUZZ_CHECK(!back.contains("errors"));
    return;
  }
  json& errors = back["errors"];
  FUZZ_CHECK(errors.is_array() && errors.size() == r.Errors.size());
  for (size_t i = 0; i < r.Errors.size(); ++i) {
    const auto& want = r.Errors[i];
    json& got = errors[i];
    FUZZ_CHECK(got["message"] == want.Message);
    if (want.Path.empty()) {
      FUZZ_CHECK(!got.contains("path"));
    } else {
      FUZZ_CHECK(got["path"].size() == want.Path.size());
      for (size_t k = 0; k < want.Path.size(); ++k) {
        const json& entry = got["path"][k];
        if (const auto* name = std::get_if<std::string>(&want.Path[k])) {
          FUZZ_CHECK(entry == *name);
        } else if (const auto* index = std::get_if<int64_t>(&want.Path[k])) {
          FUZZ_CHECK(entry.is_number_integer() && entry.get<int64_t>() == *index);
        } else if (const auto* index = std::get_if<uint64_t>(&want.Path[k])) {
          FUZZ_CHECK(entry.is_number_unsigned() && entry.get<uint64_t>() == *index);
        } else {
          // Written in its shortest form, a number with a fraction reads back as the same double.
          FUZZ_CHECK(entry.is_number() && entry.get<double>() == std::get<double>(want.Path[k]));
        }
      }
    }
    FUZZ_CHECK(got.contains("locations") == !want.Locations.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Decoding on its own, for every body that is JSON.
  const json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) {
    auto decoded = kelo::decodeGraphQLResponse(parsed);
    if (decoded) {
      CheckDecoded(*decoded);
    } else {
      FUZZ_CHECK(!decoded.error().message().empty());
    }
  }

  // The whole call.
  kelo::HttpResponse response;
  response.status = mode < 0x80 ? 200 : kErrorStatuses[mode % std::size(kErrorStatuses)];
  response.body = body;
  if (mode & 0x40) response.body_error = kelo::Error("unexpected EOF");
  kelo::HTTPClient http(std::make_unique<CannedTransport>(response));
  kelo::GraphQLClient client("http://127.0.0.1:1/graphql", &http);
  kelo::CallContext ctx(kelo::CallContext::Clock::now() + std::chrono::hours(1));
  int decoder_calls = 0;
  const auto status = client.execute(ctx, kelo::GraphQLRequest{"query { a }", std::nullopt, "A"},
                                     [&](const json& d) -> kelo::Status {
                                       ++decoder_calls;
                                       return kelo::expectObject(d, "data");
                                     });
  FUZZ_CHECK(decoder_calls <= 1);
  if (status) {
    FUZZ_CHECK(response.status == 200 && decoder_calls == 1);
    return 0;
  }
  FUZZ_CHECK(!status.error().message().empty());
  if (response.status == 200) return 0;

  FUZZ_CHECK(decoder_calls == 0);
  json back = HttpErrorJson(status.error().message(), response.status);
  if (response.body_error || parsed.is_discarded()) {
    // Not an answer: the whole body (or the reason it is missing) is the one error message.
    const std::string whole = response.body_error ? "<unreadable: unexpected EOF>" : body;
    FUZZ_CHECK(back["errors"].size() == 1);
    FUZZ_CHECK(back["errors"][0]["message"] == fuzz::ReplaceInvalidUtf8(whole));
  }
  return 0;
}
