#include "gradle/init_script.h"

namespace kelo {

Status dropEmbeddedFileToFS(std::string_view, std::string_view) {
  return Fail("failed to write file: not implemented");
}

}  // namespace kelo
