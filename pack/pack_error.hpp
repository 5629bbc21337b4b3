// The encoder's failure, apart from its public interface: the parts that
// read and write throw it without seeing the rest of the encoder.
#pragma once

#include <stdexcept>
#include <string>

#include "header.hpp"

namespace vesk {

// A failure of packing; what() is a message for the user.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stored name refused (check_stored_name), told apart by its type and
// fault rather than its words.
class StoredNameError : public PackError {
 public:
  StoredNameError(NameFault fault, const std::string& message) : PackError(message), fault_(fault) {}
  NameFault fault() const { return fault_; }

 private:
  NameFault fault_;
};

}  // namespace vesk
