/*
 * Builds exceptions that keep path and reason apart from the full what() text.
 */
#include "failure.hpp"

#include <cstring>
#include <utility>

#include "shown.hpp"

namespace vesk::cli {

Failure::Failure(std::string path, std::string reason, const std::string& message)
    : std::runtime_error(message), path_(std::move(path)), reason_(std::move(reason)) {}

// Both strings are copied, not moved, because the message argument reads them too and argument
// evaluation order is unspecified.
Failure::Failure(std::string path, std::string reason)
    : Failure(path, reason, shown(path) + ": " + reason) {}

Failure Failure::about(std::string path, const std::string& rest) {
  const std::string message = shown(path) + " " + rest;
  return Failure(std::move(path), rest, message);
}

Failure Failure::plain(const std::string& message) { return Failure({}, message, message); }

// An error of 0 means no known cause, leaving just "write error".
Failure write_failure(std::string path, int error) {
  return Failure(std::move(path), "write error" + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

}  // namespace vesk::cli
