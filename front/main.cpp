/*
 * Sets the process up before anything else runs, then returns the unpacker's status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "host.hpp"
#include "host_files.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  vesk::host::prepare_process();
  const std::vector<std::string> arguments = vesk::host::arguments(argc, argv);
  // These views point into arguments, so that vector must outlive the run.
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  auto files = vesk::make_host_files();
  const int status = vesk::run_unpacker(args, *files, std::cout);
  std::cout.flush();
  return status;
}
