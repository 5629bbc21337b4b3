// The whole `vesk` command line, callable in-process by tests and fuzzers.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string_view>

namespace vesk {

// args are the arguments after the program name. Results go to out, errors
// to err; in is read only for the file name "-". Returns the exit status:
// 0 success, 1 failure, 2 command-line error. out_is_terminal: out goes to a
// terminal, where packed and restored bytes are refused unless forced.
int run_vesk(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err,
             bool out_is_terminal = false);

}  // namespace vesk
