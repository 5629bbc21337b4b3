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

// The program itself: the process set up, the arguments from the system,
// the standard streams. Returns the exit status.
int run_vesk_program(int argc, char** argv);

// Tests only: called, when set, by vesk unpack once a FILE's place has been
// checked and before its output is made there, so that a test can change
// what the paths lead to at that moment. Null in the program.
extern void (*unpack_place_checked)();

}  // namespace vesk
