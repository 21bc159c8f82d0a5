/*
 * Checks how a GraphQL answer is decoded and turned into error text, and how a request body is
 * written. The answer tests parse literal JSON, hand it to decodeGraphQLResponse and then look at
 * the rendered text or at the failure, so decoding and rendering are covered together. The request
 * test calls marshalGraphQLRequest directly. No client or transport takes part, which leaves the
 * expected strings as the whole contract.
 */
#include "gateway/graphql.h"

#include <gtest/gtest.h>

namespace kelo {
namespace {

using nlohmann::json;

TEST(GraphQLError, Text) {
  const struct {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"message":"boom"})", "input: boom"},
      {R"({"message":"boom","path":["pipelineHandshake","resolvedRepoInfo"]})",
       "input: pipelineHandshake.resolvedRepoInfo boom"},
      {R"({"message":"m","path":["items",2,"name"]})", "input: items[2].name m"},
      {R"({"message":"m","path":[0,"a"]})", "input: [0].a m"},
      // Any number is an index, written as the number it is in its shortest form.
      {R"({"message":"m","path":["items",1.5]})", "input: items[1.5] m"},
      {R"({"message":"m","path":["items",2.0,"name"]})", "input: items[2].name m"},
      {R"({"message":"m","path":[-1,1e2,2.5e-7]})", "input: [-1][100][2.5e-7] m"},
      {R"({"message":"m","path":[18446744073709551615]})", "input: [18446744073709551615] m"},
      {R"({"message":"m","locations":[{"line":3,"column":7},{"line":9,"column":1}]})",
       "input:3: m"},
      {R"({"message":"m","extensions":{"file":"schema.graphql","code":"X"},"locations":[{"line":2}]})",
       "schema.graphql:2: m"},
      {R"({"message":"m","extensions":{"file":""}})", "input: m"},
      {R"({"message":"m","extensions":{"file":7}})", "input: m"},
      {R"({"message":"m","path":[]})", "input: m"},
  };
  for (const auto& c : cases) {
    auto r = decodeGraphQLResponse(json::parse(std::string(R"({"errors":[)") + c.body + "]}"));
    ASSERT_TRUE(r.has_value()) << c.body;
    // Must stop the test on failure, because Errors[0] is read next.
    ASSERT_EQ(r->Errors.size(), 1u);
    EXPECT_EQ(r->Errors[0].Error(), c.want);
  }
}

TEST(GraphQLError, ListTextEndsEveryErrorWithLineFeed) {
  auto r = decodeGraphQLResponse(json::parse(R"({"errors":[{"message":"a"},{"message":"b"}]})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(graphQLErrorListText(r->Errors), "input: a\ninput: b\n");
}

// One bad path entry fails the whole answer; the entry is not skipped and the error is not kept
// without its path.
TEST(GraphQLError, PathEntryOfOtherTypeIsUndecodable) {
  for (const char* path : {R"([true])", R"([{"a":1}])", R"([null])", R"([["a"]])"}) {
    auto r = decodeGraphQLResponse(
        json::parse(std::string(R"({"errors":[{"message":"m","path":)") + path + "}]}"));
    EXPECT_FALSE(r.has_value()) << path;
  }
}

// An answer nested this deep used to exhaust the stack while its "data" was copied.
TEST(GraphQLResponse, NestingBeyondTheLimitIsUndecodable) {
  // Builds an answer with exactly the given number of levels: depth 3 gives two arrays inside the
  // object, {"data":[[]]}.
  auto answer = [](size_t depth) {
    const size_t arrays = depth - 1;  // the answer object is the first level
    return json::parse(R"({"data":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}");
  };
  EXPECT_TRUE(decodeGraphQLResponse(answer(kMaxGraphQLAnswerDepth)).has_value());
  // 513 pins the boundary from above, while 200000 shows that the depth check itself copes with
  // extreme nesting.
  for (size_t depth : {kMaxGraphQLAnswerDepth + 1, size_t{200000}}) {
    auto r = decodeGraphQLResponse(answer(depth));
    ASSERT_FALSE(r.has_value()) << depth;
    EXPECT_EQ(r.error().message(), "response nested deeper than 512 levels");
  }
  // The limit covers the error branch as well as "data". The answer object, the errors array, the
  // error and its extensions make four levels, so 600 arrays reach level 604.
  auto in_errors =
      decodeGraphQLResponse(json::parse(R"({"errors":[{"message":"m","extensions":{"a":)" +
                                        std::string(600, '[') + std::string(600, ']') + "}}]}"));
  EXPECT_FALSE(in_errors.has_value());
}

// The response is written from the decoded record, not echoed. Unknown keys vanish, "data" stays
// even when null, and empty errors or extensions are dropped. A zero column is left out, object
// keys come out sorted, 2.50 becomes 2.5, and the characters <, > and & are escaped.
TEST(GraphQLHTTPError, ReserialisedResponse) {
  const struct {
    int status;
    const char* body;
    const char* want;
  } cases[] = {
      {401, R"({"errors":[{"message":"denied"}]})",
       R"(returned error 401: {"data":null,"errors":[{"message":"denied"}]})"},
      {500, R"({"other":1,"more":[2]})", R"(returned error 500: {"data":null})"},
      {400,
       R"({"errors":[{"message":"bad <x>","locations":[{"line":1,"column":0}],"path":["a",1],"extensions":{"z":1,"code":"GRAPHQL_VALIDATION_FAILED"}}],"extensions":{"b":true,"a":"&"},"data":{"y":2.50,"x":null}})",
       R"(returned error 400: {"data":{"x":null,"y":2.5},"extensions":{"a":"\u0026","b":true},"errors":[{"message":"bad \u003cx\u003e","path":["a",1],"locations":[{"line":1}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED","z":1}}]})"},
      {200, R"({"errors":[],"extensions":{},"data":null})", R"(returned error 200: {"data":null})"},
      {502, R"({"errors":[{"message":"m","path":["a",1.5,2.0,18446744073709551615,-3]}]})",
       R"(returned error 502: {"data":null,"errors":[{"message":"m","path":["a",1.5,2,18446744073709551615,-3]}]})"},
  };
  for (const auto& c : cases) {
    auto r = decodeGraphQLResponse(json::parse(c.body));
    ASSERT_TRUE(r.has_value()) << c.body;
    GraphQLHTTPError e{c.status, *r};
    EXPECT_EQ(e.Error(), c.want);
  }
}

// Variables is already JSON text and goes in as an object, not as a quoted string. The line feeds
// and tabs of the query must come out as escapes.
TEST(GraphQLRequest, KeysInOrderAndVariablesLeftOutWhenNone) {
  EXPECT_EQ(marshalGraphQLRequest({"\nquery q {\n\tx\n}\n", R"({"input":{}})", "q"}),
            R"({"query":"\nquery q {\n\tx\n}\n","variables":{"input":{}},"operationName":"q"})");
  EXPECT_EQ(marshalGraphQLRequest({"{x}", std::nullopt, "q"}),
            R"({"query":"{x}","operationName":"q"})");
}

}  // namespace
}  // namespace kelo
