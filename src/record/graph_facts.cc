#include "record/graph_facts.h"

#include <iterator>

namespace kelo {

void GraphFacts::Append(GraphFacts other) {
  projects.insert(projects.end(), std::make_move_iterator(other.projects.begin()),
                  std::make_move_iterator(other.projects.end()));
  modules.insert(modules.end(), std::make_move_iterator(other.modules.begin()),
                 std::make_move_iterator(other.modules.end()));
  files.insert(files.end(), std::make_move_iterator(other.files.begin()),
               std::make_move_iterator(other.files.end()));
}

}  // namespace kelo
