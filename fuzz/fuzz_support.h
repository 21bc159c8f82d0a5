#pragma once
// Shared by the fuzz targets: a property check that traps (libFuzzer and the corpus replay both
// report it as a crash), and reference helpers written independently of the code under test.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      __builtin_trap();                                                             \
    }                                                                               \
  } while (0)

namespace fuzz {

// Length of the well-formed UTF-8 sequence at s[i] by the table of the Unicode standard
// (chapter 3, "Well-Formed UTF-8 Byte Sequences"), or 0.
inline size_t WellFormedUtf8At(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> int {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1;
  };
  auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
  const int b0 = at(0);
  if (in(b0, 0x00, 0x7F)) return 1;
  if (in(b0, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const int lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const int hi = b0 == 0xED ? 0x9F : 0xBF;
    return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const int lo = b0 == 0xF0 ? 0x90 : 0x80;
    const int hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// s with each byte that starts no well-formed sequence replaced by U+FFFD.
inline std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = WellFormedUtf8At(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// v with every number made a double, the way the JSON writer writes free-form values.
inline nlohmann::json NumbersAsDoubles(const nlohmann::json& v) {
  if (v.is_number()) return nlohmann::json(v.get<double>());
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, m] : v.items()) out[k] = NumbersAsDoubles(m);
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(NumbersAsDoubles(e));
    return out;
  }
  return v;
}

}  // namespace fuzz
