#include <iostream>
#include <string_view>
#include <vector>

#include "host_files.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  vesk::prepare_host_process();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto files = vesk::make_host_files();
  const int status = vesk::run_unpacker(args, *files, std::cout);
  std::cout.flush();
  return status;
}
