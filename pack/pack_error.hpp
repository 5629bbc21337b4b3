// The encoder's failure, apart from its public interface: the parts that
// read and write throw it without seeing the rest of the encoder.
#pragma once

#include <stdexcept>

namespace vesk {

// A failure of packing; what() is a message for the user.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a failed read of the input is, wherever packing reads it.
inline constexpr const char* INPUT_UNREADABLE = "cannot read the input";

// The stored name refused (check_stored_name): told apart from the other
// failures by its type, never by its words.
class StoredNameError : public PackError {
 public:
  using PackError::PackError;
};

}  // namespace vesk
