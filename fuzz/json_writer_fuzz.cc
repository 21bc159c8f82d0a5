// The JSON writer against nlohmann's reader: whatever we write, compact or indented, must read
// back to the value written. The first input byte picks the source of values: a JSON text read
// by nlohmann, raw bytes as a key and a string (invalid UTF-8 comes back as U+FFFD per byte), or
// raw bytes as doubles and integers.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "fuzz_support.h"

namespace {

using nlohmann::json;

json ReadBack(const std::string& text) {
  json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!v.is_discarded());
  return v;
}

// Outside string literals the compact form has no blanks; inside, the characters the gateway
// wants escaped never appear raw.
void CheckCompactText(std::string_view text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    FUZZ_CHECK(c != '<' && c != '>' && c != '&');
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    if (in_string) {
      if (c == '\\') ++i;
      if (c == '"') in_string = false;
    } else {
      FUZZ_CHECK(c != ' ' && c != '\n');
      if (c == '"') in_string = true;
    }
  }
  FUZZ_CHECK(text.find("\xE2\x80\xA8") == std::string_view::npos);
  FUZZ_CHECK(text.find("\xE2\x80\xA9") == std::string_view::npos);
}

std::string Written(kelo::JsonWriter& w) {
  auto out = w.Finish();
  FUZZ_CHECK(out.has_value());
  CheckCompactText(*out);
  return *out;
}

void FromJsonText(std::string_view text) {
  const json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return;
  kelo::JsonWriter w;
  w.Value(v);
  const std::string out = Written(w);
  const json want = fuzz::NumbersAsDoubles(v);
  FUZZ_CHECK(fuzz::NumbersAsDoubles(ReadBack(out)) == want);
  FUZZ_CHECK(fuzz::NumbersAsDoubles(ReadBack(kelo::IndentJson(out))) == want);
}

void FromRawStrings(std::string_view bytes) {
  const size_t key_len = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]) % (bytes.size());
  const std::string_view key = bytes.substr(bytes.empty() ? 0 : 1, key_len);
  const std::string_view value = bytes.substr(std::min(bytes.size(), 1 + key_len));
  kelo::JsonWriter w;
  w.BeginObject().Key(key).String(value).Key("list").BeginArray().String(value).String(key);
  w.EndArray().EndObject();
  const std::string out = Written(w);
  for (const std::string& text : {out, kelo::IndentJson(out)}) {
    json back = ReadBack(text);
    const std::string k = fuzz::ReplaceInvalidUtf8(key);
    const std::string v = fuzz::ReplaceInvalidUtf8(value);
    FUZZ_CHECK(back.is_object() && back.size() == (k == "list" ? 1u : 2u));
    FUZZ_CHECK(back["list"] == json::array({v, k}));
    if (k != "list") FUZZ_CHECK(back[k] == v);
  }
}

void FromRawNumbers(std::string_view bytes) {
  std::vector<double> doubles;
  std::vector<int64_t> ints;
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    double d;
    int64_t n;
    std::memcpy(&d, bytes.data() + i, 8);
    std::memcpy(&n, bytes.data() + i, 8);
    doubles.push_back(d);
    ints.push_back(n);
  }
  kelo::JsonWriter w;
  w.BeginArray();
  bool finite = true;
  for (double d : doubles) {
    w.Number(d);
    finite = finite && std::isfinite(d);
  }
  for (int64_t n : ints) w.Int(n).Uint(static_cast<uint64_t>(n));
  w.EndArray();
  if (!finite) {
    auto out = w.Finish();
    FUZZ_CHECK(!out.has_value());
    FUZZ_CHECK(out.error().message().starts_with("json: unsupported value: "));
    return;
  }
  const std::string out = Written(w);
  json back = ReadBack(out);
  FUZZ_CHECK(back.is_array() && back.size() == doubles.size() * 3);
  for (size_t i = 0; i < doubles.size(); ++i) {
    FUZZ_CHECK(back[i].get<double>() == doubles[i]);
    FUZZ_CHECK(back[doubles.size() + 2 * i].get<int64_t>() == ints[i]);
    FUZZ_CHECK(back[doubles.size() + 2 * i + 1].get<uint64_t>() == static_cast<uint64_t>(ints[i]));

    // Plain notation from 1e-6 up to below 1e21, otherwise an exponent with no "+" and no
    // leading zero.
    const std::string text = kelo::JsonNumber(doubles[i]);
    const double mag = std::fabs(doubles[i]);
    const size_t e = text.find('e');
    FUZZ_CHECK((e != std::string::npos) == (mag != 0 && (mag < 1e-6 || mag >= 1e21)));
    if (e != std::string::npos) {
      std::string_view exp = std::string_view(text).substr(e + 1);
      if (exp.starts_with('-')) exp.remove_prefix(1);
      FUZZ_CHECK(!exp.empty() && exp.front() >= '1' && exp.front() <= '9');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      FromJsonText(rest);
      break;
    case 1:
      FromRawStrings(rest);
      break;
    default:
      FromRawNumbers(rest);
  }
  return 0;
}
