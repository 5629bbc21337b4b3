// The unpacker's whole run: arguments, destination, source, header, target,
// trees, body, date stamp, close, release.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "host_files.hpp"

namespace vesk {

// args are the arguments after the program name. Every message goes to out;
// returns the exit status, 0 after a complete run and 1 after any failure.
int run_unpacker(std::span<const std::string_view> args, HostFiles& files, std::ostream& out);

}  // namespace vesk
