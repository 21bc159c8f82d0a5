#pragma once
// What to do when the gateway cannot be used: one line for the log after the failure itself,
// from what the last failed attempt saw.

#include <optional>
#include <string>

#include "base/error.h"
#include "gateway/graphql.h"

namespace kelo {

// "Hint: ..." for an answer that says the key was refused (401, 403), or one that is no JSON at
// all (a web page at KELO_HOST_URL: the status, URL and content type, and the body's start on
// one short line); for a certificate the client does not trust, when no answer came. Empty
// when there is nothing to add. url is shown without credentials.
std::string gatewayFailureHint(const std::string& url, const std::optional<FailedAnswer>& answer,
                               const Error& error);

}  // namespace kelo
