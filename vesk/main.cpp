#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "files.hpp"

int main(int argc, char** argv) {
  vesk::cli::ignore_file_size_signal();
  vesk::cli::remove_temporaries_on_signals();
  std::ios::sync_with_stdio(false);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const vesk::Terminals terminals{::isatty(STDIN_FILENO) == 1, ::isatty(STDOUT_FILENO) == 1,
                                  ::isatty(STDERR_FILENO) == 1};
  const int status = vesk::run_vesk(args, std::cin, std::cout, std::cerr, terminals);
  std::cout.flush();
  return status;
}
