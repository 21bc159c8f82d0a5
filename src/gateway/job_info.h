#pragma once
// The description of the CI job carried in the handshake input under "jobInfo": ten records,
// one per kind of job source. The agent never fills a field, so every string goes out as ""
// and every number as 0, but the shape is part of what the gateway validates.

#include <string>
#include <vector>

#include "base/json_writer.h"

namespace kelo {

struct JobInfoField {
  const char* key;
  bool number;  // a 64-bit float on the wire; otherwise a string
};

struct JobInfoRecord {
  const char* key;  // the record's key inside "jobInfo"
  std::vector<JobInfoField> fields;
};

// The ten records in declaration order, each with its fields in declaration order.
const std::vector<JobInfoRecord>& jobInfoRecords();

// Writes the default-initialised JobInfo object.
void writeJobInfo(JsonWriter& w);

}  // namespace kelo
