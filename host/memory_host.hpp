// The host's file services in memory, with entries of every kind and calls
// that fail on request, so that veskador's run and vesk's file decisions can
// be driven through the situations a real disk rarely offers on cue: links
// and folders under the target's name, entries that cannot be removed,
// entries planted between the removal and the create, a disk that fills up,
// a source that cannot be read, a host without unnamed files or hard links.
//
// Entries are nodes shared between the folders that name them and the handles
// open on them, as on a POSIX disk: a removed file stays readable through a
// handle opened before. Every write through a handle marks its node, so a
// check can tell which entries were written through, not only which changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault_rule.hpp"
#include "host_files.hpp"
#include "memory_io.hpp"

namespace vesk {

struct MemoryNode {
  enum class Kind { file, link, folder };
  Kind kind = Kind::file;
  MemoryWriter content;                                      // a file's bytes
  std::string link_to;                                       // a link's target path, absolute
  std::map<std::string, std::shared_ptr<MemoryNode>> names;  // a folder's entries, "." and ".." not among them
  bool read_only = false;                                    // a file that cannot be opened for writing
  unsigned permissions = 0644;                               // as set through a handle
  bool pinned = false;                                       // an entry its folder will not let go of, nor replace
  FileTime time{};
  int writes = 0;  // writes through handles, failed ones included
};

using MemoryNodePtr = std::shared_ptr<MemoryNode>;

// The calls a test can make fail, each on every use.
struct HostFailures {
  bool absolute_path = false;  // for any path
  bool open_existing = false;
  bool open_directory = false;
  bool create_new = false;
  bool modification_time = false;
  bool set_modification_time = false;
};

class MemoryHost final : public HostFiles {
 public:
  // An empty root folder and the given working directory (absolute) for
  // relative paths; the folder need not exist.
  explicit MemoryHost(std::string working_directory = "/");

  // Puts a node at an absolute path, making the folders above it.
  MemoryNodePtr add(const std::string& path, MemoryNodePtr node);
  MemoryNodePtr add_file(const std::string& path, std::vector<std::uint8_t> bytes, FileTime time = {});
  MemoryNodePtr add_folder(const std::string& path);
  MemoryNodePtr add_link(const std::string& path, std::string to);

  // The node a path names, links followed (up to a depth), or null. A
  // relative path, here and in the calls below, starts at the working
  // directory.
  MemoryNodePtr resolve(const std::string& path) const;
  const MemoryNodePtr& root() const { return root_; }

  HostFailures failures;
  // Every write through a handle meets this fault, at offsets of its file:
  // a disk that fills up, for instance.
  Fault write_fault;
  // Every read through a handle meets this one.
  Fault read_fault;
  // Put into the folder, under the name just removed (whether or not the
  // removal took), before the next create: an entry planted in between.
  std::optional<MemoryNodePtr> appears_after_removal;
  // Nodes created by create_new, in order.
  std::vector<MemoryNodePtr> created;
  // A file system with files made without a name (else create_unnamed
  // fails with ENOTSUP) and with hard links (else link_new does).
  bool unnamed_files = true;
  bool hard_links = true;

  std::optional<std::string> absolute_path(std::string_view path) override;
  std::string join_path(std::string_view directory, std::string_view name) override;
  bool exists(const std::string& path) override;
  std::unique_ptr<HostFile> open_existing(const std::string& path) override;
  std::unique_ptr<HostDirectory> open_directory(const std::string& path) override;

 private:
  class Directory;
  class File;
  std::string absolute(std::string_view path) const;
  std::string next_temporary_letters();
  std::string working_directory_;
  MemoryNodePtr root_;
  unsigned temporaries_ = 0;  // for the names of temporary files, one after another
};

// A deep copy of a tree, write counts included, for comparing before and after.
MemoryNodePtr copy_tree(const MemoryNode& node);

// "" when the trees hold the same entries with the same kinds, contents,
// links, flags and times (write counts aside); else the first path that
// differs and how.
std::string compare_trees(const MemoryNode& expected, const MemoryNode& actual, const std::string& path = "");

}  // namespace vesk
