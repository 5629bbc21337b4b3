// The command lines of vesk's commands, GNU-style.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packer.hpp"

namespace vesk::cli {

// A mistake on the command line (exit status 2, with a hint to the help).
struct UsageError {
  std::string message;
};

struct OptionSpec {
  char short_name;  // 0: long form only
  std::string_view long_name;
  bool takes_value;
  // Without takes_value: a value may follow as --long=value (never as the
  // next argument, which stays an operand); bare --long gives "".
  bool optional_value = false;
};

constexpr OptionSpec HELP_OPTION{'h', "help", false};
constexpr OptionSpec HELP_ONLY[] = {HELP_OPTION};

struct ParsedArgs {
  std::vector<std::pair<std::string_view, std::string>> options;  // long name, value
  std::vector<std::string> operands;

  bool has(std::string_view name) const;
  // The last value given wins.
  std::optional<std::string> value(std::string_view name) const;
  // The one operand a command takes; UsageError when missing or followed by more.
  const std::string& single_operand() const;
  // One or more operands; UsageError when there is none.
  const std::vector<std::string>& file_operands() const;
};

// A count of threads (-T, -j): 1 to MAX_THREAD_COUNT in at most four decimal
// digits, no sign; nullopt for anything else, which the caller words for
// its own option.
std::optional<unsigned> parse_thread_count(std::string_view text);

// Clustered short options (-f9, -oOUT), --long and --long=value, "--" ends
// the options, "-" is an operand. With level_digits, -1 to -9 set the option
// "level". Throws UsageError.
ParsedArgs parse_args(std::span<const std::string_view> args, std::span<const OptionSpec> specs, bool level_digits);

}  // namespace vesk::cli
