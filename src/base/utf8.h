#pragma once
// Minimal UTF-8 decoding for the quoting and JSON escaping rules.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelo {

// Decodes one code point at s[i]. Returns its length in bytes (1 to 4) and sets *cp, or
// returns 0 for an invalid or truncated sequence (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace kelo
