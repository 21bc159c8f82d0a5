/*
 * Asks the gateway to resolve a pipeline's repository and reports either the resolved record or
 * the reason for failing. backendHandshake copies the pipeline's details into an input and runs
 * pipelineHandshake under retryWithBackoff. Each attempt marshals that input into the GraphQL
 * variables, and the client passes the answer's data to DecodeHandshakeData. The context and the
 * client are shared by the attempts, so one deadline spans them and the last failed answer is
 * still at hand for the hint.
 */
#include "gateway/handshake.h"

#include <chrono>

#include "base/json_writer.h"
#include "base/logger.h"
#include "base/strings.h"
#include "gateway/gateway_hint.h"
#include "gateway/job_info.h"
#include "gateway/retry.h"
#include "record/run_state.h"

namespace kelo {

// The fields selected here are the ones DecodeHandshakeData reads, so change both together. The
// operation name must also match the one pipelineHandshake puts in the request.
const char kPipelineHandshakeOperation[] =
    "\nquery pipelineHandshake ($input: PipelineHandshakeRequestInput!) {\n"
    "\tpipelineHandshake(input: $input) {\n"
    "\t\tsuccess\n"
    "\t\tnotResolvedMessage\n"
    "\t\tresolvedRepoInfo {\n"
    "\t\t\tsourceControlType\n"
    "\t\t\trepoId\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

std::string marshalHandshakeInput(const PipelineHandshakeRequestInput& input) {
  JsonWriter w;
  w.BeginObject().Key("cicdType").String(input.CicdType);
  // Only this key depends on its value; an empty repoId or gitUrl is still sent as "".
  if (!input.SourceControlType.empty()) {
    w.Key("sourceControlType").String(input.SourceControlType);
  }
  w.Key("repoId").String(input.RepoId).Key("gitUrl").String(input.GitUrl).Key("jobInfo");
  // Supplies the value of the "jobInfo" key written just before, so nothing may come between the
  // two.
  writeJobInfo(w);
  w.EndObject();
  return *w.Finish();
}

std::string marshalHandshakeInputNonEmpty(const PipelineHandshakeRequestInput& input) {
  JsonWriter w;
  w.BeginObject();
  // The pairs hold pointers, so no string is copied, and their order here is the key order of the
  // output.
  for (const auto& [key, value] :
       {std::pair{"cicdType", &input.CicdType},
        std::pair{"sourceControlType", &input.SourceControlType},
        std::pair{"repoId", &input.RepoId}, std::pair{"gitUrl", &input.GitUrl}}) {
    if (!value->empty()) w.Key(key).String(*value);
  }
  w.EndObject();
  return *w.Finish();
}

namespace {

// Fills *out field by field, so a type error midway leaves the earlier fields set. Null or absent
// parts are no error and keep their defaults: {"pipelineHandshake":null} succeeds with Success
// still false, which backendHandshake then treats as a refusal.
Status DecodeHandshakeData(const nlohmann::json& data, pipelineHandshakeResponse* out) {
  // expectObject also accepts null, and ok is then a success, so null data ends here without an
  // error.
  if (auto ok = expectObject(data, "data"); !ok || data.is_null()) return ok;
  auto it = data.find("pipelineHandshake");
  if (it == data.end() || it->is_null()) return {};
  const auto& result = *it;
  if (auto ok = expectObject(result, "pipelineHandshake"); !ok) return ok;
  auto& record = out->PipelineHandshake;
  if (auto ok = decodeBoolField(result, "success", "pipelineHandshake.success", &record.Success);
      !ok) {
    return ok;
  }
  if (auto ok =
          decodeStringField(result, "notResolvedMessage", "pipelineHandshake.notResolvedMessage",
                            &record.NotResolvedMessage);
      !ok) {
    return ok;
  }
  auto repo = result.find("resolvedRepoInfo");
  // A result without a repository is valid and leaves both of its strings empty.
  if (repo == result.end() || repo->is_null()) return {};
  if (auto ok = expectObject(*repo, "pipelineHandshake.resolvedRepoInfo"); !ok) return ok;
  if (auto ok = decodeStringField(*repo, "sourceControlType",
                                  "pipelineHandshake.resolvedRepoInfo.sourceControlType",
                                  &record.ResolvedRepoInfo.SourceControlType);
      !ok) {
    return ok;
  }
  return decodeStringField(*repo, "repoId", "pipelineHandshake.resolvedRepoInfo.repoId",
                           &record.ResolvedRepoInfo.RepoId);
}

}  // namespace

Status pipelineHandshake(CallContext& ctx, GraphQLClient& client,
                         const PipelineHandshakeRequestInput& input,
                         pipelineHandshakeResponse* response) {
  // The marshalled input is already JSON, so wrapping it as {"input":{...}} needs no further
  // escaping.
  GraphQLRequest request{kPipelineHandshakeOperation,
                         StrCat("{\"input\":", marshalHandshakeInput(input), "}"),
                         "pipelineHandshake"};
  return client.execute(ctx, request, [response](const nlohmann::json& data) {
    return DecodeHandshakeData(data, response);
  });
}

Result<ResolvedRepoInfo> backendHandshake(const KeloGatewayInfo* gatewayInfo,
                                          const PipelineInfo* pipelineInfo, std::string* hint) {
  // Both pointers are checked before the context and client exist, so a missing input sends
  // nothing and leaves *hint untouched.
  if (gatewayInfo == nullptr) return Fail("kelo gateway info is nil");
  if (pipelineInfo == nullptr) return Fail("pipeline info is nil");

  // Created once, outside the retried function: the ten seconds are for all attempts together, not
  // for each.
  auto ctx = CallContext::WithTimeout(std::chrono::seconds(10));
  // The client keeps only the raw pointer, so http must be declared first in order to be destroyed
  // last.
  auto http = newHTTPClient(gatewayInfo->Token, gatewayInfo->VerifyTls);
  GraphQLClient client(gatewayInfo->Host, http.get(), "POST");

  PipelineHandshakeRequestInput input;
  input.CicdType = pipelineInfo->CicdType;
  // An absent type becomes an empty string, which marshalHandshakeInput turns into a missing key.
  input.SourceControlType = pipelineInfo->SourceControlType.value_or("");
  input.RepoId = pipelineInfo->RepoID;
  input.GitUrl = pipelineInfo->GitURL;

  ResolvedRepoInfo resolved;
  Status result = retryWithBackoff(
      &ctx, 3, std::chrono::seconds(1),
      [&]() -> Status {
        // Fresh for each attempt, so fields from a partly decoded answer cannot leak into the next
        // one.
        pipelineHandshakeResponse response;
        if (auto ok = pipelineHandshake(ctx, client, input, &response); !ok) {
          return FailWrap("pipeline handshake request failed", ok.error());
        }
        const auto& answer = response.PipelineHandshake;
        if (answer.Success) {
          // Copied out because response ends with the attempt; resolved is written on success
          // only.
          resolved = answer.ResolvedRepoInfo;
          return {};
        }
        const std::string message =
            answer.NotResolvedMessage.empty() ? "handshake failed" : answer.NotResolvedMessage;
        // The whole input, empty job details and all, only in debug mode.
        Log(StrCat("handshake unsuccessful: ", message, ".\ninput was:\n",
                   IndentJson(debugEnabled() ? marshalHandshakeInput(input)
                                             : marshalHandshakeInputNonEmpty(input))));
        // The gateway has answered and said no, so the error is marked as not to be retried,
        // unlike the failed request above.
        return Fail(nonRetryError(Error(message)));
      },
      "the handshake");
  // Done before the result is looked at, so success and failure both release the context.
  ctx.Cancel();
  if (!result) {
    // A refusal says itself what is wrong.
    if (hint && !result.error().non_retry()) {
      *hint = gatewayFailureHint(gatewayInfo->Host, client.lastFailedAnswer(), result.error());
    }
    return Fail(result.error());
  }
  return resolved;
}

// Values are inserted as they are, for reading and not for parsing: "&{SourceControlType:Github
// RepoId:a/b}".
std::string describe(const ResolvedRepoInfo& info) {
  return StrCat("&{SourceControlType:", info.SourceControlType, " RepoId:", info.RepoId, "}");
}

}  // namespace kelo
