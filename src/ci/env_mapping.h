#pragma once
// For each platform, the variables that carry each fact of a job, in order of trial.

#include <optional>
#include <string>
#include <vector>

#include "ci/detector.h"

namespace kelo {

struct envMapping {
  std::string prefix;  // short platform word for the missing-identification error
  std::vector<std::string> repoID;
  std::vector<std::string> gitURL;
  std::vector<std::string> branch;
  std::vector<std::string> commit;
  std::vector<std::string> eventType;
  std::vector<std::string> sourceBranch;
  std::vector<std::string> targetBranch;
};

// The row for a platform; none for BuildPiper or any unknown text. Read-only, thread-safe.
const envMapping* lookupEnvMapping(const CICDType& type);

}  // namespace kelo
