// The whole `vesk` command line, callable in-process by tests and fuzzers.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string_view>

namespace vesk {

// Which of the three streams are terminals. On out packed and restored
// bytes are refused unless forced; from in nothing is read unless named
// ("-"); on err progress is drawn.
struct Terminals {
  bool in = true;
  bool out = false;
  bool err = false;
};

// args are the arguments after the program name. Results go to out, errors
// to err; in is read for the file name "-", and by the commands that read
// one file or more when none is named. Returns the exit status: 0 success,
// 1 failure, 2 command-line error.
int run_vesk(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err,
             Terminals terminals = {});

}  // namespace vesk
