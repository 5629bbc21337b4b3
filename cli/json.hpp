// JSON output for scripts: one array of flat objects, written as it grows.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vesk::cli {

// A JSON string of text. Well-formed UTF-8 is kept; a byte that is not part
// of it (names and messages hold whatever bytes a file gave them) becomes
// U+FFFD, so that the document is always valid UTF-8. '"' and '\' are
// escaped, and so is every character text output escapes (controls,
// direction overrides: is_unsafe_to_show), as \uXXXX.
std::string json_string(std::string_view text);

// An object whose members are written in the order they are added.
class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view value);
  JsonObject& text_or_null(std::string_view key, const std::optional<std::string>& value);
  JsonObject& number(std::string_view key, std::optional<std::int64_t> value);
  JsonObject& boolean(std::string_view key, bool value);
  // value is already JSON (a number formatted elsewhere); null when absent.
  JsonObject& raw_or_null(std::string_view key, const std::optional<std::string>& value);
  std::string str() const { return "{" + members_ + "}"; }

 private:
  JsonObject& member(std::string_view key, std::string_view json);
  std::string members_;
};

// "[", the objects one a line, "]": a whole document once finished, even
// when no object was added.
class JsonArray {
 public:
  explicit JsonArray(std::ostream& out) : out_(out) {}
  void add(const JsonObject& object);
  void finish();

 private:
  std::ostream& out_;
  bool empty_ = true;
};

}  // namespace vesk::cli
