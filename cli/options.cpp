/*
 * Turns a command's arguments into options and operands, and reads values back out of them.
 * parse_args walks the arguments once, matches each option against the command's own specs and
 * records it under its long name, in the order typed. The accessors then search that list, so -h
 * and --help look the same to a command. Mistakes are thrown as UsageError, some during parsing
 * and others only when a command asks for its operands.
 */
#include "options.hpp"

#include "failure.hpp"
#include "shown.hpp"

namespace vesk::cli {

bool ParsedArgs::has(std::string_view name) const {
  for (const auto& option : options) {
    if (option.first == name) return true;
  }
  return false;
}

std::optional<std::string> ParsedArgs::value(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& option : options) {
    if (option.first == name) found = option.second;
  }
  return found;
}

const std::string& ParsedArgs::single_operand() const {
  // file_operands throws on an empty list, so files[0] below always exists. The returned reference
  // lasts only as long as this ParsedArgs.
  const auto& files = file_operands();
  if (files.size() > 1) throw UsageError{"unexpected argument '" + shown(files[1]) + "'"};
  return files[0];
}

const std::vector<std::string>& ParsedArgs::file_operands() const {
  if (operands.empty()) throw UsageError{"missing FILE"};
  return operands;
}

std::optional<unsigned> parse_thread_count(std::string_view text) {
  // Four digits at most keep the sum below 10000, so it cannot overflow. Leading zeros count as
  // digits: "0008" gives 8, "00008" is refused.
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<unsigned>(c - '0');
  }
  if (count < 1 || count > static_cast<unsigned>(MAX_THREAD_COUNT)) return std::nullopt;
  return count;
}

ParsedArgs parse_args(std::span<const std::string_view> args, std::span<const OptionSpec> specs, bool level_digits) {
  ParsedArgs parsed;
  bool operands_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // An empty argument and a lone "-" are shorter than two characters and so are operands, as is
    // everything after "--".
    if (operands_only || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const std::string_view body = arg.substr(2);
      const auto equals = body.find('=');
      // Without '=' the position is npos, and substr then takes the whole body as the name.
      const std::string_view name = body.substr(0, equals);
      const OptionSpec* spec = nullptr;
      for (const auto& candidate : specs) {
        if (candidate.long_name == name) spec = &candidate;
      }
      if (spec == nullptr) throw UsageError{"unknown option '--" + shown(name) + "'"};
      std::string value;
      if (spec->takes_value) {
        if (equals != std::string_view::npos) {
          value = body.substr(equals + 1);
        } else if (i + 1 < args.size()) {
          // The next argument is taken whatever it looks like, even if it starts with '-';
          // advancing i keeps it from being parsed again.
          value = args[++i];
        } else {
          throw UsageError{"option '--" + std::string(name) + "' needs a value"};
        }
      } else if (equals != std::string_view::npos) {
        if (!spec->optional_value) throw UsageError{"option '--" + std::string(name) + "' takes no value"};
        value = body.substr(equals + 1);
        if (value.empty()) throw UsageError{"option '--" + std::string(name) + "' needs a value after '='"};
      }
      parsed.options.emplace_back(spec->long_name, value);
      continue;
    }
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const char c = arg[j];
      if (level_digits && c >= '0' && c <= '9') {
        // "-10" is one level, as typed, so that it is named whole if refused.
        std::size_t end = j + 1;
        while (end < arg.size() && arg[end] >= '0' && arg[end] <= '9') ++end;
        parsed.options.emplace_back("level", std::string(arg.substr(j, end - j)));
        // The loop's own ++j then moves to the first character after the digits: in "-10f", j goes
        // to 2 here and 'f' is read next.
        j = end - 1;
        continue;
      }
      const OptionSpec* spec = nullptr;
      for (const auto& candidate : specs) {
        // Long-only options have a short name of 0; the first test keeps them from matching a zero
        // character.
        if (candidate.short_name != 0 && candidate.short_name == c) spec = &candidate;
      }
      if (spec == nullptr) throw UsageError{"unknown option '-" + shown(std::string_view(&c, 1)) + "'"};
      if (!spec->takes_value) {
        parsed.options.emplace_back(spec->long_name, "");
        continue;
      }
      if (j + 1 < arg.size()) {
        // The rest of the cluster is the value, so in "-fo9" the 9 belongs to 'o'; the break below
        // stops it from being read as more options.
        parsed.options.emplace_back(spec->long_name, std::string(arg.substr(j + 1)));
      } else if (i + 1 < args.size()) {
        parsed.options.emplace_back(spec->long_name, std::string(args[++i]));
      } else {
        throw UsageError{"option '-" + std::string(1, c) + "' needs a value"};
      }
      break;
    }
  }
  return parsed;
}

}  // namespace vesk::cli
