#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

namespace kelo {
namespace {

TEST(JsonString, Escapes) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff\xfe!", R"("bad\ufffd\ufffd!")"},
      {"trunc\xe2\x82", R"("trunc\ufffd\ufffd")"},
      {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.in), c.want) << c.in;
  }
}

TEST(JsonNumber, ShortestRoundTrip) {
  const struct {
    double in;
    std::string want;
  } cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {2, "2"},
      {0.25, "0.25"},
      {12, "12"},
      {-3.75, "-3.75"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-7, "5e-7"},
      {1e-6, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-9, "-2.5e-9"},
      {123456789.25, "123456789.25"},
      {1e20, "100000000000000000000"},
      {1e21, "1e21"},
      {1.25e22, "1.25e22"},
      {1e100, "1e100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonNumber(c.in), c.want) << c.want;
    EXPECT_EQ(std::strtod(JsonNumber(c.in).c_str(), nullptr), c.in) << c.want;
  }
}

TEST(JsonWriter, CompactInWrittenOrder) {
  JsonWriter w;
  w.BeginObject()
      .Key("z")
      .String("<")
      .Key("a")
      .BeginArray()
      .Int(-1)
      .Uint(18446744073709551615u)
      .Number(0.5)
      .Bool(true)
      .Null()
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .Key("r")
      .Raw(R"({"x":1})")
      .EndObject();
  auto text = w.Finish();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"z":"\u003c","a":[-1,18446744073709551615,0.5,true,null,{},[]],"r":{"x":1}})");
}

TEST(JsonWriter, NonFiniteNumberIsAnError) {
  JsonWriter w;
  w.BeginArray().Number(std::numeric_limits<double>::quiet_NaN()).EndArray();
  auto text = w.Finish();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "json: unsupported value: NaN");
}

TEST(JsonWriter, FreeFormValueSortsKeysAndWritesNumbersAsDoubles) {
  const auto v = nlohmann::json::parse(R"({"b":[1,2.50,"<&>"],"a":{"y":null,"x":false},"B":1e21})");
  JsonWriter w;
  w.Value(v);
  EXPECT_EQ(*w.Finish(), R"({"B":1e21,"a":{"x":false,"y":null},"b":[1,2.5,"\u003c\u0026\u003e"]})");
}

TEST(IndentJson, TwoBlanksPerLevel) {
  EXPECT_EQ(IndentJson(R"({"a":{"b":"x,y:{z}","c":[1,{}],"d":[]},"e":"q\"}"})"),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": \"x,y:{z}\",\n"
            "    \"c\": [\n"
            "      1,\n"
            "      {}\n"
            "    ],\n"
            "    \"d\": []\n"
            "  },\n"
            "  \"e\": \"q\\\"}\"\n"
            "}");
  EXPECT_EQ(IndentJson("{}"), "{}");
}

}  // namespace
}  // namespace kelo
