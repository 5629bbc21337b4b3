// A failure about a file, as the tool and the library report it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace vesk {

// The work could not be done for one file or stream (in the tool: exit
// status 1). It keeps what failed, as given (a path, "-", "standard
// output", ...; empty when the message names nothing), and why; what() is the line shown to the user,
// with the path escaped. Reasons are plain text already (system messages,
// our own words, or bytes passed through shown()).
class Failure : public std::runtime_error {
 public:
  // "PATH: REASON".
  Failure(const std::string& path, const std::string& reason);
  // "PATH REST", for a sentence about the file ("OUT already exists; ...").
  static Failure about(const std::string& path, const std::string& rest);
  // A message that names no file, or names it in its own words.
  static Failure plain(const std::string& message);
  // "PATH: " and the system's reason for error (errno), which it keeps.
  friend Failure system_failure(const std::string& path, int error);
  // The same failure, seen from outside: "OUTER: " before this message.
  Failure within(const std::string& outer) const { return Failure(outer, what()); }

  const std::string& path() const { return detail_->path; }
  const std::string& reason() const { return detail_->reason; }
  // errno of a failed system call (system_failure), else 0.
  int system_error() const { return detail_->system_error; }

 private:
  struct Detail {
    std::string path;
    std::string reason;
    int system_error = 0;
  };
  Failure(Detail detail, const std::string& message);
  // Shared, as runtime_error shares its message: copying a Failure, which
  // throwing one kept for later does, then cannot itself throw.
  std::shared_ptr<const Detail> detail_;
};

// A system call on path failed; error (errno) gives the reason.
Failure system_failure(const std::string& path, int error);

// A write failed; error is the system's reason (errno), 0 if none is known.
Failure write_failure(const std::string& path, int error);

}  // namespace vesk
