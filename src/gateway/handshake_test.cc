/*
 * Checks the exact JSON of the handshake input, in its full, non-empty and indented forms, and the
 * failures that come before any request. The inputs are brace-initialised in field order: CI type,
 * source control type, repository id, Git URL. Some tests parse the text to count values, while
 * others compare it raw, because parsing would lose key order and number spelling.
 */
#include "gateway/handshake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "gateway/job_info.h"

namespace kelo {
namespace {

// With 130 keys, 12 of them numbers, the other 118 must be empty strings; a null or a boolean
// would fail the comparison with "".
TEST(HandshakeInput, JobInfoHasTenRecordsAnd130EmptyKeys) {
  const auto input = nlohmann::json::parse(marshalHandshakeInput({"Generic", "", "r", "u"}));
  const auto& job = input["jobInfo"];
  ASSERT_EQ(job.size(), 10u);
  size_t keys = 0, numbers = 0;
  for (const auto& [name, record] : job.items()) {
    for (const auto& [key, value] : record.items()) {
      ++keys;
      if (value.is_number()) {
        ++numbers;
        // Read as a double, 0 and 0.0 look alike here; the next test rules out the second spelling
        // in the raw text.
        EXPECT_EQ(value.get<double>(), 0) << name << "." << key;
      } else {
        EXPECT_EQ(value, "") << name << "." << key;
      }
    }
  }
  EXPECT_EQ(keys, 130u);
  EXPECT_EQ(numbers, 12u);
}

TEST(HandshakeInput, ExactTextOrderAndNumbersAsZero) {
  const std::string text = marshalHandshakeInput({"GitHubActions", "Github", "a/b", "g"});
  EXPECT_TRUE(text.starts_with(
      R"({"cicdType":"GitHubActions","sourceControlType":"Github","repoId":"a/b","gitUrl":"g","jobInfo":{"azureDevOpsJobInfo":{"taskTriggeredAt":"",)"))
      << text;
  EXPECT_NE(
      text.find(R"("gitHubAppJobInfo":{"appId":"","keloAppId":"","installationId":0,"checkId":0,)"),
      std::string::npos);
  // The three closing braces end genericJobInfo, jobInfo and the input, so this record must come
  // last.
  EXPECT_TRUE(text.ends_with(
      R"("genericJobInfo":{"jobId":"","jobStartedAt":"","jobUser":"","jobUserEmail":"","jobUrl":""}}})"));
  EXPECT_EQ(text.find("0.0"), std::string::npos);

  // With no source control type, repoId must follow cicdType directly, with no empty value in
  // between.
  const std::string without = marshalHandshakeInput({"Generic", "", "r", "u"});
  EXPECT_TRUE(without.starts_with(R"({"cicdType":"Generic","repoId":"r","gitUrl":"u",)"));
}

// The refusal's log shows what identifies the pipeline, not the empty job details.
TEST(HandshakeInput, NonEmptyFormLeavesOutEmptyFieldsAndJobInfo) {
  EXPECT_EQ(marshalHandshakeInputNonEmpty({"Generic", "", "r", ""}),
            R"({"cicdType":"Generic","repoId":"r"})");
  EXPECT_EQ(marshalHandshakeInputNonEmpty({"GitHubActions", "Github", "a/b", "u<"}),
            R"({"cicdType":"GitHubActions","sourceControlType":"Github","repoId":"a/b",)"
            R"("gitUrl":"u\u003c"})");
}

// A length check catches a lost tab or line feed in the query, which is hard to spot by eye.
TEST(HandshakeInput, OperationText) { EXPECT_EQ(std::strlen(kPipelineHandshakeOperation), 196u); }

// Each level adds two spaces, so the fields of a job record sit at six and the closing braces step
// back through four, two and none.
TEST(HandshakeInput, PrettyFormIndentsJobInfo) {
  const std::string pretty = IndentJson(marshalHandshakeInput({"Generic", "", "r", "u"}));
  EXPECT_TRUE(pretty.starts_with("{\n  \"cicdType\": \"Generic\",\n  \"repoId\": \"r\",\n"));
  EXPECT_NE(pretty.find("  \"jobInfo\": {\n    \"azureDevOpsJobInfo\": {\n      "
                        "\"taskTriggeredAt\": \"\",\n"),
            std::string::npos);
  EXPECT_NE(pretty.find("\"prId\": 0,\n"), std::string::npos);
  EXPECT_TRUE(pretty.ends_with("\"jobUrl\": \"\"\n    }\n  }\n}"));
}

// The error texts are compared whole, so the null checks must return them without a wrapping
// prefix.
TEST(Handshake, MissingInputsMakeNoRequest) {
  KeloGatewayInfo gw{"http://127.0.0.1:9/graphql", "t"};
  PipelineInfo p;
  EXPECT_EQ(backendHandshake(nullptr, &p).error().message(), "kelo gateway info is nil");
  EXPECT_EQ(backendHandshake(&gw, nullptr).error().message(), "pipeline info is nil");
}

}  // namespace
}  // namespace kelo
