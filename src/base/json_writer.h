#pragma once
// The one JSON writer for every text the agent sends or logs. Output is compact, members come
// in the order written, and strings are escaped the way the gateway expects: <, >, &, U+2028
// and U+2029 as \u escapes and each invalid UTF-8 byte as \ufffd.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelo {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the next object member.
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view s);
  // NaN and infinities cannot be written; Finish then reports the error.
  JsonWriter& Number(double v);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // A value that is already JSON text, spliced in unchanged.
  JsonWriter& Raw(std::string_view json);
  // A value read by nlohmann; object members come out in ascending byte-wise key order and
  // every number as a double, as for free-form JSON.
  JsonWriter& Value(const nlohmann::json& v);

  // The text, or the first error met while writing.
  Result<std::string> Finish() const;

 private:
  void BeforeValue();
  std::string out_;
  // One entry per open container: true once it holds a member or element.
  std::vector<bool> has_items_;
  bool after_key_ = false;
  std::string error_;
};

// s as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view s);
std::string JsonString(std::string_view s);
// The shortest text that reads back as v: plain from 1e-6 up to below 1e21 (and 0), exponent
// form otherwise without "+" or leading zeros ("5e-7", "1e21").
std::string JsonNumber(double v);
// Re-indents compact JSON text: each member or element on its own line, `indent` per level,
// one blank after a colon; empty containers stay "{}" and "[]".
std::string IndentJson(std::string_view compact, std::string_view indent = "  ");

}  // namespace kelo
