/*
 * Prepares the process, collects the arguments and terminal flags, and returns as exit status what
 * run_vesk makes of them and the standard streams.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "host.hpp"

int main(int argc, char** argv) {
  vesk::host::prepare_process();
  vesk::host::remove_temporary_on_termination();
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> arguments = vesk::host::arguments(argc, argv);
  // These views point into arguments, which must outlive the call to run_vesk.
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  using vesk::host::is_terminal;
  using vesk::host::Stream;
  const vesk::Terminals terminals{is_terminal(Stream::input), is_terminal(Stream::output), is_terminal(Stream::error)};
  const int status = vesk::run_vesk(args, std::cin, std::cout, std::cerr, terminals);
  std::cout.flush();
  return status;
}
