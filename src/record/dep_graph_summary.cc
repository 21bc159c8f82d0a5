#include "record/dep_graph_summary.h"

namespace kelo {

DepGraphSummary& depGraphSummary() {
  static auto* summary = new DepGraphSummary;
  return *summary;
}

}  // namespace kelo
