/*
 * Each way of making a Failure ends in the private constructor, which keeps the path as given in a
 * shared detail, while the message carries only its shown() form.
 */
#include "failure.hpp"

#include <cstring>
#include <utility>

#include "shown.hpp"

namespace vesk {

Failure::Failure(Detail detail, const std::string& message)
    : std::runtime_error(message), detail_(std::make_shared<const Detail>(std::move(detail))) {}

Failure::Failure(const std::string& path, const std::string& reason)
    : Failure(Detail{path, reason}, shown(path) + ": " + reason) {}

Failure Failure::about(const std::string& path, const std::string& rest) {
  return Failure(Detail{path, rest}, shown(path) + " " + rest);
}

Failure Failure::plain(const std::string& message) { return Failure(Detail{{}, message}, message); }

Failure system_failure(const std::string& path, int error) {
  // Copied at once, since a later strerror call may overwrite the text it points to.
  const std::string reason = std::strerror(error);
  return Failure(Failure::Detail{path, reason, error}, shown(path) + ": " + reason);
}

Failure write_failure(const std::string& path, int error) {
  // Error 0 gives just "PATH: write error"; system_error() stays 0 even for a nonzero error, which
  // survives only as text in the reason.
  return Failure(path, "write error" + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

}  // namespace vesk
