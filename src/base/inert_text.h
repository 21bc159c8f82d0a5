#pragma once
// Text from outside (a repository's names, a build's messages) made inert for the CI platforms'
// command parsers, on a plain line of the agent's: ci/ci_output.h's inertText and
// breakCommandMarkers, which the layers below ci use directly.

#include <string>
#include <string_view>

namespace kelo {

std::string InertText(std::string_view s);
std::string BreakCommandMarkers(std::string_view s);

}  // namespace kelo
