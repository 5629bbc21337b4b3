/*
 * Builds JSON as text, without a tree in memory. Values pass through member(), which collects an
 * object's members in one string, and JsonArray writes each object to the stream as it is added,
 * so finish() has to come last.
 */
#include "json.hpp"

#include <cstdio>

#include "shown.hpp"
#include "utf8.hpp"

namespace vesk::cli {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t length = utf8_char(text, c);
    // A length of 0 means that no well-formed character starts here. One byte is skipped, so the
    // loop always advances and a valid character right after it is kept.
    if (length == 0) {
      out += "\\ufffd";
      length = 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (is_unsafe_to_show(c)) {
      // Valid JSON as they are (but C0 controls), yet they would reach a
      // terminal that shows the document: a path must not reorder or hide
      // what follows it. All lie below U+10000, so one escape each.
      char escape[8];
      (void)std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      // Backslash, u, four digits and the final null take 7 of the 8 bytes.
      out += escape;
    } else {
      out += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  return out + "\"";
}

// The key is escaped here but json is copied as it stands, so callers must pass a complete JSON
// value.
JsonObject& JsonObject::member(std::string_view key, std::string_view json) {
  if (!members_.empty()) members_ += ", ";
  members_ += json_string(key);
  members_ += ": ";
  members_ += json;
  return *this;
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value) { return member(key, json_string(value)); }

JsonObject& JsonObject::text_or_null(std::string_view key, const std::optional<std::string>& value) {
  return value ? text(key, std::string_view(*value)) : member(key, "null");
}

JsonObject& JsonObject::number(std::string_view key, std::optional<std::int64_t> value) {
  return member(key, value ? std::to_string(*value) : "null");
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) { return member(key, value ? "true" : "false"); }

JsonObject& JsonObject::raw_or_null(std::string_view key, const std::optional<std::string>& value) {
  return member(key, value ? *value : "null");
}

void JsonArray::add(const JsonObject& object) {
  // The separator goes before each object, so the last one has no comma after it.
  out_ << (empty_ ? "[\n  " : ",\n  ") << object.str();
  empty_ = false;
}

void JsonArray::finish() { out_ << (empty_ ? "[]\n" : "\n]\n"); }

}  // namespace vesk::cli
