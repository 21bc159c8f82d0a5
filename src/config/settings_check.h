#pragma once
// Settings that look meant but do nothing: a known setting with a value it does not take, and a
// KELO_ name that differs a little from a known one. Each gets one warning line, so a mistyped
// setting does not pass in silence.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// Every KELO_ setting the agent reads, from the settings table.
const std::vector<std::string_view>& knownKeloSettings();

// The known setting that name most likely means: the same letters in another case or without
// underscores, up to two letters off, or the head or tail of a longer name ("KELO_HOST" for
// "KELO_HOST_URL", "KELO_DEBUG" for "KELO_CI_SBOM_DEBUG"). None for a known name or one that
// resembles none.
std::optional<std::string_view> closeKeloSetting(std::string_view name);

// Logs "Warning: ..." for each value of KELO_CI_SBOM_DEBUG, KELO_DISABLE_SSL_VALIDATION and
// KELO_FAIL_ON_GRAPH_ERRORS outside the boolean grammar (the switch stays off), and for each
// variable whose name is close to a known setting. Values of names that may hold secrets are
// never shown.
void warnAboutSettings();

// KELO_FAIL_ON_GRAPH_ERRORS is on (the boolean grammar): the step fails with the scan's exit
// code when a build file failed or none was found, after the upload.
bool failOnGraphErrors();

}  // namespace kelo
