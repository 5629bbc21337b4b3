// The digests as the system's own tools give them (md5sum, sha1sum,
// sha256sum), which ours are checked against.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "digest.hpp"
#include "process.hpp"

namespace vesk::test {

// The tool's digest of the file at path; nothing where the tool is missing
// (Windows, where the tests run under wine) or fails.
inline std::optional<std::string> system_digest(DigestKind kind, const std::filesystem::path& path) {
#ifdef _WIN32
  (void)kind;
  (void)path;
  return std::nullopt;
#else
  const std::string tool = "/usr/bin/" + std::string(digest_name(kind)) + "sum";
  if (!std::filesystem::exists(tool)) return std::nullopt;
  const Outcome run = run_process({tool, "-b", path.string()});
  if (run.status != 0) return std::nullopt;
  return run.out.substr(0, run.out.find(' '));
#endif
}

}  // namespace vesk::test
