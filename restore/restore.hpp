// One packed file restored into a folder under its stored name, with the
// guarantees of vesk unpack: a name that would leave the folder is refused,
// the file appears whole or not at all, never through a link, and an
// existing file is replaced only when asked (and then only a regular file or
// the link itself).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "code_page.hpp"
#include "decode.hpp"
#include "output_file.hpp"
#include "recover.hpp"
#include "unpack_state.hpp"

namespace vesk {

// How the restored file's name is read from the stored bytes.
struct NameForm {
  unsigned code_page = DEFAULT_CODE_PAGE;  // the DOS code page the name is read in, to UTF-8
  bool raw = false;                        // the stored bytes as they are, no code page
  bool lower = false;                      // A to Z lower-cased
};

// The restored file's name from a stored name, or why there is none: name
// is set when problem is empty. The one place the name rule is asked.
struct RestoredName {
  std::string name;
  std::string problem;  // in words, without the file it is about
};
RestoredName restored_file_name(const std::string& stored, const NameForm& form);

// The most numbers a renamed file tries for one name: "~9999" leaves three
// bytes of the base.
inline constexpr unsigned MAX_RENAME_NUMBER = 9999;

// A file that found no free numbered name for wanted (a target as shown).
Failure no_free_name(const std::string& file, const std::string& wanted);

// A damaged file restored as far as it can be (recover.hpp) instead of
// failing: NAME at the unpacked size, the unknown bytes as options.fill,
// NAME.map beside it (GNU ddrescue's mapfile: mapfile.hpp), and each
// stretch that could not be placed as NAME.fragment-N with its
// NAME.fragment-N.map. A whole file is restored as without it.
struct RecoverRules {
  RecoverOptions options;
  std::int64_t packed_size = 0;  // of the packed file the state reads
  std::string command;           // for the maps' comment: what made them, as the user reads it
};

// The names beside a recovered file: "NAME.map", "NAME.fragment-2", ...
std::string map_name(const std::string& name);
std::string fragment_name(const std::string& name, std::size_t number);  // number from 1

// "1,043,212": a count of bytes in groups of three, as the recovery's
// message shows them.
std::string grouped(std::int64_t count);

// "recovered 1,043,212 of 1,048,576 bytes (99.5 %)": the one line every
// front end shows of a recovery that is not whole. The share is rounded
// down, so that a file not whole never shows 100.0 %.
std::string recovered_text(const Recovery& recovery);

// What a target that has a name already gets.
enum class IfExists { fail, skip, replace };

// Where the file goes: folder, held open, and the name in it; shown is the
// target as messages show it.
struct RestorePlace {
  HostDirectory& folder;
  std::string name;
  std::string shown;
};

struct RestoreRules {
  IfExists if_exists = IfExists::fail;
  // A damaged file's decoded bytes kept as NAME.partial: every byte decoded
  // before the failure (nothing when there are none); without it a damaged
  // file leaves nothing.
  bool salvage = false;
  // Whether a named temporary is removed by the host's termination handlers
  // (the tool's), or by the restore alone (the library's: see OutputFile).
  OutputFile::Cleanup cleanup = OutputFile::Cleanup::on_termination;
  // The mode bits of the new file; none: those of any new file now (0666
  // less the umask, read again for each file). A caller restoring many
  // files reads them once.
  std::optional<unsigned> permissions = std::nullopt;
  // Set: a damaged file is recovered (salvage is then not asked).
  std::optional<RecoverRules> recover = std::nullopt;
};

// Called at the steps where a caller has its own say; each may throw to
// stop the restore there, leaving nothing.
struct RestoreHooks {
  std::function<void()> place_checked;               // the target checked, the file not yet made
  std::function<void(const UnpackError&)> damaged;   // decoding failed (a failed write is a Failure instead)
  std::function<void(const DecodeResult&)> decoded;  // decoded, before the file takes its name
  // Whether a file that has a name beside a recovered target (NAME.map, a
  // fragment or its map) is replaced; none: as the target is (if_exists).
  // Each name is asked for itself: a caller replaces only what was there
  // before it started, whatever the target's own answer.
  std::function<bool(const std::string& name)> replaces_beside;
};

struct Restored {
  // written: the file has its name. skipped (IfExists::skip) and exists
  // (IfExists::fail): the target had a name already, nothing was made.
  // partial: decoding failed, the decoded bytes have NAME.partial. damaged:
  // decoding failed with salvage, and nothing was kept (keep_failure says
  // why when there were bytes to keep). recovered: a damaged file has its
  // name with unknown bytes in it (recovery), its map and fragments theirs
  // (fragments, in order); the others stand as written.
  enum class Kind { written, skipped, exists, partial, damaged, recovered };
  Kind kind = Kind::written;
  std::string name;   // the name the file has in the folder: the target's or NAME.partial
  std::string shown;  // the same as messages show it
  // skipped, exists: what has its name, as messages show it: the target, or
  // with recovery a name beside it (NAME.map, a fragment or its map).
  std::string taken;
  std::int64_t bytes = 0;
  DecodeResult result;                  // written
  std::optional<UnpackError> damage;    // partial, damaged
  std::optional<Failure> keep_failure;  // damaged: the .partial could not be named
  std::optional<Recovery> recovery;     // recovered; its fragments' bytes are let go once written
  bool map_written = false;             // recovered: NAME.map (map_name(shown)) has its name
  std::vector<std::string> fragments;   // recovered: NAME.fragment-N as messages show it, each with its .map
  // recovered: the map or a fragment could not be written after the target
  // had its name; it and the names after it are not there.
  std::optional<Failure> beside_failure;
};

// Decodes the body of the packed file whose head was just read into state
// (its source set) into place. A decoder failure without salvage is thrown
// as UnpackError; the file system's failures as Failure; with
// rules.recover, a file whose head or trees cannot be read is thrown as
// UnpackError (nothing to recover), and the memory limit as RecoverError.
// A NAME.map or fragment name that is taken fails the file as a taken
// target does, before anything has a name, and so does one that -f may not
// replace (not a regular file or a symlink). stamp, when given, is the
// restored file's (and fragments') modification time.
Restored restore_into(const RestorePlace& place, const RestoreRules& rules, UnpackState& state, const PackedHead& head,
                      std::optional<FileTime> stamp, const RestoreHooks& hooks = {});

// The whole of it for one packed file on disk, as the library does it
// (rules.cleanup is taken as Cleanup::none): opened, its head read, its
// stored name read as form says, restored into folder. With rename, a
// target that has a name already gives way to the first free DOS-numbered
// name (README~2.TXT, ...); rules.if_exists must then be fail.
struct FolderRestore {
  NameForm form;
  RestoreRules rules;
  bool rename = false;
};
// A refused stored name.
class NameRefused : public Failure {
 public:
  using Failure::Failure;
};
// restored.shown is the path: folder joined with restored.name (the
// target's when skipped or exists; restored.taken is what has its name).
struct RestoredFile {
  Restored restored;
  bool renamed = false;
};
// Throws UnpackError (not a packed file, damaged without salvage),
// NameRefused, or Failure (the file system's reason).
RestoredFile restore_packed_file(const std::string& packed_path, const std::string& folder,
                                 const FolderRestore& request);

}  // namespace vesk
