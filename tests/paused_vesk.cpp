// vesk with a pause in unpack, for the tests that change what a path leads
// to between vesk's checks of a place and its writing there. With
// VESK_PAUSE_DIR set, each FILE's restore stops once its place is checked:
// it writes a byte to the FIFO "checked" there, then waits for a byte from
// the FIFO "go".
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli.hpp"

namespace {

void exchange(const std::string& fifo, bool send) {
  const int fd = ::open(fifo.c_str(), send ? O_WRONLY : O_RDONLY);
  if (fd < 0) std::abort();
  char byte = 'x';
  if ((send ? ::write(fd, &byte, 1) : ::read(fd, &byte, 1)) != 1) std::abort();
  ::close(fd);
}

void pause_at_checked_place() {
  const char* dir = std::getenv("VESK_PAUSE_DIR");
  if (dir == nullptr) return;
  exchange(std::string(dir) + "/checked", true);
  exchange(std::string(dir) + "/go", false);
}

}  // namespace

int main(int argc, char** argv) {
  vesk::unpack_place_checked = pause_at_checked_place;
  return vesk::run_vesk_program(argc, argv);
}
