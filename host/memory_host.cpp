/*
 * Keeps a tree of files, folders and links in memory and serves it through the HostFiles
 * interface, with failures on request. Paths are made absolute against a working directory and
 * walked from the root by resolve; open files and folders then hold the node they found, so they
 * go on working on it whatever happens to its names. Nodes are shared pointers: two names for one
 * node are a hard link, and a removed file lives on while it is open. File and Directory objects
 * refer back to the host, which must outlive them.
 */
#include "memory_host.hpp"

#include <cerrno>
#include <sstream>

#include "paths.hpp"

namespace vesk {

namespace {

// In one lookup the eighth link still resolves and the ninth makes resolve give up, which ends
// links that lead to each other.
constexpr int MAX_LINK_DEPTH = 8;

// The components of a normalised absolute path.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/')) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is the name.
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

host::Kind kind_of_node(const MemoryNode& node) {
  switch (node.kind) {
    case MemoryNode::Kind::file: return host::Kind::regular;
    case MemoryNode::Kind::link: return host::Kind::symlink;
    case MemoryNode::Kind::folder: return host::Kind::directory;
  }
  return host::Kind::other;
}

// Null with errno set, for the calls that fail.
template <typename T>
std::unique_ptr<T> failed(int error) {
  errno = error;
  return nullptr;
}

bool refused(int error) {
  errno = error;
  return false;
}

}  // namespace

// An open file on a shared node. The fault rules are copied from the host at the open, so each
// open counts its calls and spared hits afresh, and a fault set on the host later does not reach
// files already open.
class MemoryHost::File final : public HostFile {
 public:
  File(MemoryHost& host, MemoryNodePtr node)
      : host_(host), node_(std::move(node)), reads_(host.read_fault), writes_(host.write_fault) {}

  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    const std::int64_t allowed = reads_.allowed(read_calls_++, offset, count);
    if (allowed <= 0) return allowed;
    return MemoryReader(node_->content.bytes).read_at(offset, buffer, static_cast<std::size_t>(allowed));
  }

  // A write the fault cuts short fails as a full disk does.
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    ++node_->writes;
    if (offset < 0) return -1;
    const std::int64_t allowed = writes_.allowed(write_calls_++, offset, count);
    // Set for a partly written call as well as for one that fails outright, and not cleared by a
    // later write that succeeds.
    if (allowed != static_cast<std::int64_t>(count)) error_ = ENOSPC;
    if (allowed <= 0) return allowed;
    return node_->content.write_at(offset, buffer, static_cast<std::size_t>(allowed));
  }

  std::optional<FileTime> modification_time() override {
    if (host_.failures.modification_time) return std::nullopt;
    return node_->time;
  }

  bool set_modification_time(FileTime time) override {
    if (host_.failures.set_modification_time) return refused(EACCES);
    node_->time = time;
    return true;
  }

  bool set_permissions(unsigned permissions) override {
    node_->permissions = permissions & 0777;
    return true;
  }
  bool truncate(std::int64_t size) override {
    if (size < 0) return refused(EINVAL);
    node_->content.bytes.resize(static_cast<std::size_t>(size));
    return true;
  }
  bool sync() override { return true; }
  bool close() override { return true; }
  int last_error() const override { return error_; }
  const MemoryNodePtr& node() const { return node_; }

 private:
  MemoryHost& host_;
  MemoryNodePtr node_;
  int error_ = 0;
  FaultRule reads_;
  FaultRule writes_;
  std::size_t read_calls_ = 0;
  std::size_t write_calls_ = 0;
};

class MemoryHost::Directory final : public HostDirectory {
 public:
  Directory(MemoryHost& host, MemoryNodePtr folder, std::string path)
      : host_(host), folder_(std::move(folder)), path_(std::move(path)) {}

  // Files and links go unless pinned; a folder never does.
  void remove_file(const std::string& name) override {
    const auto it = folder_->names.find(name);
    if (it != folder_->names.end() && it->second->kind != MemoryNode::Kind::folder && !it->second->pinned) {
      folder_->names.erase(it);
    }
    // Done whether or not something was removed, as long as the name is free now. It lets the name
    // be taken again between a removal and the create_new that follows.
    if (host_.appears_after_removal && !folder_->names.contains(name) && !is_own_entry(name)) {
      folder_->names[name] = *host_.appears_after_removal;
    }
  }

  std::unique_ptr<HostFile> create_new(const std::string& name) override {
    if (host_.failures.create_new) return failed<HostFile>(EACCES);
    if (is_own_entry(name) || folder_->names.contains(name)) return failed<HostFile>(EEXIST);
    auto node = std::make_shared<MemoryNode>();
    folder_->names[name] = node;
    // The host keeps its own pointer, so the node can be looked at even after its name is gone;
    // create_temporary relies on it being the last one pushed.
    host_.created.push_back(node);
    return std::make_unique<File>(host_, node);
  }

  int make_directory(const std::string& name) override {
    if (is_own_entry(name) || folder_->names.contains(name)) return EEXIST;
    auto node = std::make_shared<MemoryNode>();
    node->kind = MemoryNode::Kind::folder;
    folder_->names[name] = node;
    return 0;
  }

  std::unique_ptr<HostDirectory> open_directory(const std::string& relative, bool follow_links) override {
    const std::string path = path_ + "/" + relative;  // the host's paths are POSIX ones everywhere
    // With links followed the whole path is looked up from the root. Otherwise the single name is
    // taken from this folder, where a link's own kind is not a folder and so ends in ENOTDIR.
    if (follow_links) return host_.open_directory(path);
    if (host_.failures.open_directory) return failed<HostDirectory>(EACCES);
    const auto it = folder_->names.find(relative);
    if (is_own_entry(relative) || it == folder_->names.end()) return failed<HostDirectory>(ENOENT);
    if (it->second->kind != MemoryNode::Kind::folder) return failed<HostDirectory>(ENOTDIR);
    return std::make_unique<Directory>(host_, it->second, path);
  }

  host::Kind kind_of(const std::string& name) override {
    if (name == "." || name == "..") return host::Kind::directory;
    const auto it = folder_->names.find(name);
    return it == folder_->names.end() ? host::Kind::missing : kind_of_node(*it->second);
  }

  std::unique_ptr<HostFile> create_unnamed() override {
    if (!host_.unnamed_files) return failed<HostFile>(ENOTSUP);
    if (host_.failures.create_new) return failed<HostFile>(EACCES);
    auto node = std::make_shared<MemoryNode>();
    node->permissions = 0600;
    host_.created.push_back(node);
    return std::make_unique<File>(host_, node);
  }

  bool link_unnamed(HostFile& file, const std::string& name) override {
    const auto* open = dynamic_cast<const File*>(&file);
    if (open == nullptr) return refused(EINVAL);
    if (is_own_entry(name) || folder_->names.contains(name)) return refused(EEXIST);
    folder_->names[name] = open->node();
    return true;
  }

  std::unique_ptr<HostFile> create_temporary(std::string& pattern, bool) override {
    // The last six characters are cut off whatever they are: "out.XXXXXX" has the stem "out.", and
    // a counter at 0 makes the first try "out.aaaaaa".
    if (pattern.size() < 6) return failed<HostFile>(EINVAL);
    const std::string stem = pattern.substr(0, pattern.size() - 6);
    std::string name;
    do {
      name = stem + host_.next_temporary_letters();
    } while (folder_->names.contains(name));
    auto file = create_new(name);
    if (!file) return nullptr;
    pattern = name;
    // create_new has just pushed this node, so back() is the new file.
    host_.created.back()->permissions = 0600;
    return file;
  }

  bool link_new(const std::string& from, const std::string& to) override {
    if (!host_.hard_links) return refused(ENOTSUP);
    const auto it = folder_->names.find(from);
    if (it == folder_->names.end()) return refused(ENOENT);
    if (is_own_entry(to) || folder_->names.contains(to)) return refused(EEXIST);
    // Both names lead to one node, so content, time and permissions are shared, and removing one
    // name leaves the other.
    folder_->names[to] = it->second;
    return true;
  }

  // A folder is never replaced (a file renamed over one fails), nor a pinned entry.
  bool rename_replacing(const std::string& from, const std::string& to) override {
    const auto it = folder_->names.find(from);
    if (it == folder_->names.end()) return refused(ENOENT);
    if (is_own_entry(to)) return refused(EINVAL);
    // Comes before the tests on the target, which would otherwise refuse a folder or pinned entry
    // renamed to itself.
    if (from == to) return true;
    if (const auto there = folder_->names.find(to); there != folder_->names.end()) {
      if (there->second->kind == MemoryNode::Kind::folder) return refused(EISDIR);
      if (there->second->pinned) return refused(EPERM);
    }
    // The pointer is copied first, because erase drops the folder's own and makes the iterator
    // invalid.
    MemoryNodePtr node = it->second;
    folder_->names.erase(it);
    folder_->names[to] = std::move(node);
    return true;
  }

 private:
  // The folder itself and its parent, under every folder; a name with a
  // slash in it is no single entry either.
  static bool is_own_entry(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
  }

  MemoryHost& host_;
  MemoryNodePtr folder_;
  std::string path_;  // the path it was opened by, for paths below it
};

MemoryHost::MemoryHost(std::string working_directory)
    : working_directory_(std::move(working_directory)), root_(std::make_shared<MemoryNode>()) {
  root_->kind = MemoryNode::Kind::folder;
}

// Puts the node at the path, replacing whatever has the name, and makes the folders missing on the
// way: for "/a/b/c" the loop walks a and b, then c is set. Links are not followed. The path needs
// at least one component, so it cannot be the root.
MemoryNodePtr MemoryHost::add(const std::string& path, MemoryNodePtr node) {
  MemoryNodePtr folder = root_;
  const auto parts = components(absolute(path));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto& next = folder->names[parts[i]];
    if (!next) {
      next = std::make_shared<MemoryNode>();
      next->kind = MemoryNode::Kind::folder;
    }
    folder = next;
  }
  folder->names[parts.back()] = node;
  return node;
}

MemoryNodePtr MemoryHost::add_file(const std::string& path, std::vector<std::uint8_t> bytes, FileTime time) {
  auto node = std::make_shared<MemoryNode>();
  node->content.bytes = std::move(bytes);
  node->time = time;
  return add(path, node);
}

MemoryNodePtr MemoryHost::add_folder(const std::string& path) {
  auto node = std::make_shared<MemoryNode>();
  node->kind = MemoryNode::Kind::folder;
  return add(path, node);
}

MemoryNodePtr MemoryHost::add_link(const std::string& path, std::string to) {
  auto node = std::make_shared<MemoryNode>();
  node->kind = MemoryNode::Kind::link;
  node->link_to = std::move(to);
  return add(path, node);
}

std::string MemoryHost::absolute(std::string_view path) const { return posix::make_absolute(path, working_directory_); }

// Writes the counter in base 36, lowest digit first: 0 gives "aaaaaa", 1 "baaaaa", 37 "bbaaaa".
// Each call takes the next number, which is how create_temporary's loop moves on from a taken
// name.
std::string MemoryHost::next_temporary_letters() {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string letters(6, 'a');
  unsigned n = temporaries_++;
  for (char& letter : letters) {
    letter = LETTERS[n % 36];
    n /= 36;
  }
  return letters;
}

// Returns the node the path ends at, a link at the last component followed too, or null for a
// missing name, a step below something that is no folder, or too many links.
MemoryNodePtr MemoryHost::resolve(const std::string& path) const {
  std::vector<std::string> pending = components(absolute(path));
  std::vector<MemoryNodePtr> trail{root_};  // the folders walked, for ".." after a link
  int links = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const MemoryNodePtr& here = trail.back();
    if (here->kind != MemoryNode::Kind::folder) return nullptr;
    const auto it = here->names.find(pending[i]);
    if (it == here->names.end()) {
      // ".." is not among the stored names, so it is handled here: one folder back along the
      // trail, staying put at the root.
      if (pending[i] != "..") return nullptr;
      if (trail.size() > 1) trail.pop_back();
      continue;
    }
    if (it->second->kind == MemoryNode::Kind::link) {
      if (++links > MAX_LINK_DEPTH) return nullptr;
      // The target replaces the link and the rest of the path is put after it: with "/a/l" leading
      // to "/b", "/a/l/c" becomes b, c. The walk then starts over at the root, so targets are
      // taken from there.
      std::vector<std::string> rest = components(posix::normalize(it->second->link_to));
      rest.insert(rest.end(), pending.begin() + static_cast<std::ptrdiff_t>(i) + 1, pending.end());
      pending = std::move(rest);
      trail.assign(1, root_);
      // Wraps around so that the loop's ++i makes it 0.
      i = static_cast<std::size_t>(-1);
      continue;
    }
    trail.push_back(it->second);
  }
  return trail.back();
}

std::optional<std::string> MemoryHost::absolute_path(std::string_view path) {
  if (failures.absolute_path) return std::nullopt;
  return absolute(path);
}

std::string MemoryHost::join_path(std::string_view directory, std::string_view name) {
  return host::join(directory, name);
}

bool MemoryHost::exists(const std::string& path) {
  if (resolve(path)) return true;
  // A dangling link exists too, as an entry of its own.
  const std::string whole = absolute(path);
  const MemoryNodePtr parent = resolve(parent_of(whole));
  return parent && parent->kind == MemoryNode::Kind::folder && parent->names.contains(name_of(whole));
}

std::unique_ptr<HostFile> MemoryHost::open_existing(const std::string& path) {
  if (failures.open_existing) return nullptr;
  MemoryNodePtr node = resolve(path);
  if (!node || node->kind != MemoryNode::Kind::file || node->read_only) return nullptr;
  return std::make_unique<File>(*this, std::move(node));
}

std::unique_ptr<HostDirectory> MemoryHost::open_directory(const std::string& path) {
  if (failures.open_directory) return failed<HostDirectory>(EACCES);
  MemoryNodePtr node = resolve(path);
  if (!node) return failed<HostDirectory>(ENOENT);
  if (node->kind != MemoryNode::Kind::folder) return failed<HostDirectory>(ENOTDIR);
  return std::make_unique<Directory>(*this, std::move(node), absolute(path));
}

// The copy shares its children with the original until the loop gives each its own, so later
// changes to one tree do not show in the other. A node with two names becomes two separate nodes.
MemoryNodePtr copy_tree(const MemoryNode& node) {
  auto out = std::make_shared<MemoryNode>(node);
  for (auto& [name, child] : out->names) child = copy_tree(*child);
  return out;
}

// Returns the first difference found, or an empty text when there is none. A node's own data come
// before its entries; the count of writes is not compared. With an empty path for the root,
// entries read "/a" and not "//a".
std::string compare_trees(const MemoryNode& expected, const MemoryNode& actual, const std::string& path) {
  const std::string shown = path.empty() ? "/" : path;
  if (expected.kind != actual.kind) return shown + ": kind";
  if (expected.content.bytes != actual.content.bytes) {
    return shown + ": content of " + std::to_string(actual.content.bytes.size()) + " bytes, expected " +
           std::to_string(expected.content.bytes.size());
  }
  if (expected.link_to != actual.link_to) return shown + ": link";
  if (expected.read_only != actual.read_only || expected.pinned != actual.pinned ||
      expected.permissions != actual.permissions) {
    return shown + ": flags";
  }
  if (expected.time != actual.time) return shown + ": time";
  const auto below = [&path](const std::string& name) {
    std::string entry = path;
    entry += '/';
    entry += name;
    return entry;
  };
  // Names gone are reported before names added or changed, so a renamed file shows up as its old
  // name missing.
  for (const auto& [name, child] : expected.names) {
    if (!actual.names.contains(name)) return below(name) + ": missing";
  }
  for (const auto& [name, child] : actual.names) {
    const auto it = expected.names.find(name);
    if (it == expected.names.end()) return below(name) + ": not expected";
    if (std::string d = compare_trees(*it->second, *child, below(name)); !d.empty()) return d;
  }
  return "";
}

}  // namespace vesk
