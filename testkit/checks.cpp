#include "checks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

#include "decoders.hpp"
#include "files.hpp"
#include "host_files.hpp"
#include "inspect.hpp"
#include "memory_host.hpp"
#include "memory_io.hpp"
#include "packer.hpp"
#include "paths.hpp"
#include "run.hpp"

namespace vesk::fuzzing {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new Kind
// without a name here. The "?" is reached only by a value outside the enumerators.
std::string kind_name(DecodeOutcome::Kind kind) {
  switch (kind) {
    case DecodeOutcome::Kind::restored: return "restored";
    case DecodeOutcome::Kind::not_packed: return "not packed";
    case DecodeOutcome::Kind::failed: return "failed";
  }
  return "?";
}

// Printable form of a message: the failure texts are full of \r\n.
std::string shown(std::string_view text) {
  std::string out;
  // A backslash already in the text passes through unchanged, so the result is for reading and
  // cannot be turned back reliably.
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a == b) return "";
  // The four-iterator form stops at the end of the shorter vector. When one is a prefix of the
  // other, the position is the shorter size: {1, 2} against {1, 2, 3} gives "sizes 2 and 3, first
  // difference at 2".
  const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  std::ostringstream out;
  out << "sizes " << a.size() << " and " << b.size() << ", first difference at " << (pa - a.begin());
  return out.str();
}

}  // namespace

DecodeOutcome outcome_of(const std::function<DecodeResult()>& decode) {
  DecodeOutcome outcome;
  try {
    outcome.result = decode();
  } catch (const NotPackedError& e) {
    outcome.kind = DecodeOutcome::Kind::not_packed;
    outcome.message = e.what();
    outcome.code = e.code();
  } catch (const UnpackError& e) {
    outcome.kind = DecodeOutcome::Kind::failed;
    outcome.message = e.what();
    outcome.code = e.code();
  }
  return outcome;
}

DecodeOutcome run_decoder(std::span<const std::uint8_t> packed, BodyDecoder decoder, const test::Fault& write_fault,
                          const test::Fault& read_fault, Salvage salvage) {
  test::FaultyReader reader(packed, read_fault);
  test::FaultyWriter writer(write_fault);
  bool head_read = false;
  UnpackState state;
  DecodeOutcome outcome = outcome_of([&] {
    state.source = &reader;
    state.target = &writer;
    const PackedHead head = read_packed_head(state);
    head_read = true;
    return decode_body(state, head, decoder, salvage);
  });
  outcome.head_read = head_read;
  if (head_read && outcome.kind == DecodeOutcome::Kind::failed) {
    outcome.stopped_bits = consumed_bits(state);
    outcome.stopped_output = state.output_position;
  }
  outcome.target = std::move(writer.bytes);
  return outcome;
}

std::vector<std::uint8_t> salvaged(std::span<const std::uint8_t> stream) {
  return run_decoder(stream, BodyDecoder::reference, {}, {}, Salvage::decoded).target;
}

std::string compare_outcomes(const DecodeOutcome& a, const DecodeOutcome& b) {
  std::ostringstream out;
  if (a.kind != b.kind) {
    out << "outcome " << kind_name(a.kind) << " '" << shown(a.message) << "' against " << kind_name(b.kind) << " '"
        << shown(b.message) << "'";
    return out.str();
  }
  if (a.message != b.message) return "message '" + shown(a.message) + "' against '" + shown(b.message) + "'";
  if (a.code != b.code) return "failure code";
  // Where a failure of the source leaves the decoder, which a scan takes for
  // the find's length (a failed write is met ahead of the reader's place).
  const auto differ = [&out](const char* what, std::int64_t x, std::int64_t y) {
    if (x != y) out << what << " " << x << " against " << y;
    return x != y;
  };
  if (a.kind == DecodeOutcome::Kind::failed && source_failed(a.code) && a.head_read && b.head_read) {
    if (differ("consumed bits at the failure", a.stopped_bits, b.stopped_bits) ||
        differ("output position at the failure", a.stopped_output, b.stopped_output)) {
      return out.str();
    }
  }
  if (a.kind == DecodeOutcome::Kind::restored) {
    const auto& ra = a.result;
    const auto& rb = b.result;
    if (ra.head.stored_name != rb.head.stored_name || ra.head.version.major != rb.head.version.major ||
        ra.head.version.minor != rb.head.version.minor || ra.head.unpacked_size != rb.head.unpacked_size) {
      return "header fields";
    }
    if (differ("output size", ra.output_size, rb.output_size) ||
        differ("consumed bits", ra.consumed_bits, rb.consumed_bits)) {
      return out.str();
    }
    if (ra.signs != rb.signs) {
      out << "damage signs: padding " << ra.signs.padding << ", repeated leaves " << ra.signs.repeated_leaves
          << " against " << rb.signs.padding << ", " << rb.signs.repeated_leaves;
      return out.str();
    }
  }
  if (const std::string d = first_difference(a.target, b.target); !d.empty()) return "target content: " + d;
  return "";
}

std::string check_decoders(std::span<const std::uint8_t> packed, std::int64_t cap) {
  return check_decoders(packed, run_decoder(packed, BodyDecoder::reference, capped_at(cap)), cap);
}

std::string check_decoders(std::span<const std::uint8_t> packed, const DecodeOutcome& reference, std::int64_t cap) {
  if (static_cast<std::int64_t>(reference.target.size()) > cap) return "reference wrote past the cap";
  if (reference.kind == DecodeOutcome::Kind::restored &&
      static_cast<std::int64_t>(reference.target.size()) != reference.result.output_size) {
    return "reference reports " + std::to_string(reference.result.output_size) + " bytes but wrote " +
           std::to_string(reference.target.size());
  }
  for (const BodyDecoder decoder : test::all_decoders()) {
    if (decoder == BodyDecoder::reference) continue;
    const std::string d = compare_outcomes(reference, run_decoder(packed, decoder, capped_at(cap)));
    if (!d.empty()) return std::string(test::decoder_name(decoder)) + " decoder: " + d;
  }
  if (reference.kind != DecodeOutcome::Kind::failed || !source_failed(reference.code)) return "";
  const DecodeOutcome salvaged = run_decoder(packed, BodyDecoder::reference, capped_at(cap), {}, Salvage::decoded);
  if (static_cast<std::int64_t>(salvaged.target.size()) > cap) return "salvage wrote past the cap";
  if (salvaged.target.size() < reference.target.size() ||
      !std::equal(reference.target.begin(), reference.target.end(), salvaged.target.begin())) {
    return "salvage did not keep what the plain decoding wrote";
  }
  for (const BodyDecoder decoder : test::all_decoders()) {
    if (decoder == BodyDecoder::reference) continue;
    const std::string d =
        compare_outcomes(salvaged, run_decoder(packed, decoder, capped_at(cap), {}, Salvage::decoded));
    if (!d.empty()) return std::string(test::decoder_name(decoder)) + " decoder with salvage: " + d;
  }
  return "";
}

HostScenario HostScenario::from_bytes(std::span<const std::uint8_t> bytes) {
  const auto at = [&](std::size_t i) -> std::uint8_t { return i < bytes.size() ? bytes[i] : 0xFF; };
  HostScenario s;
  constexpr Entry entries[] = {Entry::none,          Entry::file,   Entry::pinned_file,    Entry::link_outside,
                               Entry::dangling_link, Entry::folder, Entry::link_to_folder, Entry::read_only_file};
  s.existing = entries[at(0) & 7];
  s.appears = entries[(at(0) >> 3) & 7];
  constexpr Destination destinations[] = {Destination::folder, Destination::file, Destination::missing,
                                          Destination::link_to_folder};
  s.destination = destinations[at(0) >> 6];
  // Mostly no failure, so that the later steps are reached.
  s.failing = at(1) < 7 ? static_cast<Failing>(at(1) + 1) : Failing::none;
  if (at(2) < 128) s.write_cap = at(2) * 419;
  if (at(3) < 64) s.read_fails_at = at(3) * 97;
  s.source_in_destination = (at(3) & 0x40) != 0;
  s.relative_source = (at(3) & 0x80) != 0;
  s.destination_omitted = (at(2) & 0x80) == 0 && (at(2) & 1) != 0;
  if (s.failing == Failing::none) {
    s.replace = (at(1) & 1) != 0;
    s.named = (at(1) & 2) != 0;
    s.unnamed_files = (at(1) & 4) == 0;
    s.hard_links = (at(1) & 8) == 0;
  }
  return s;
}

namespace {

// Differs from the times given to the other files, so a target that took its time from the wrong
// file shows in the tree comparison.
constexpr FileTime SOURCE_TIME{1234567, 890};
const std::vector<std::uint8_t> OUTSIDE_BYTES = {'k', 'e', 'e', 'p'};

MemoryNodePtr make_entry(HostScenario::Entry kind) {
  auto node = std::make_shared<MemoryNode>();
  switch (kind) {
    case HostScenario::Entry::none: return nullptr;
    case HostScenario::Entry::file: node->content.bytes = OUTSIDE_BYTES; break;
    case HostScenario::Entry::pinned_file:
      node->content.bytes = OUTSIDE_BYTES;
      node->pinned = true;
      break;
    case HostScenario::Entry::read_only_file:
      node->content.bytes = OUTSIDE_BYTES;
      node->read_only = true;
      break;
    case HostScenario::Entry::link_outside:
      node->kind = MemoryNode::Kind::link;
      node->link_to = "/etc/victim";
      break;
    case HostScenario::Entry::dangling_link:
      node->kind = MemoryNode::Kind::link;
      node->link_to = "/etc/nothing";
      break;
    case HostScenario::Entry::folder: node->kind = MemoryNode::Kind::folder; break;
    case HostScenario::Entry::link_to_folder:
      node->kind = MemoryNode::Kind::link;
      node->link_to = "/etc/folder";
      break;
  }
  return node;
}

void collect_nodes(const MemoryNodePtr& node, std::vector<MemoryNodePtr>& out) {
  out.push_back(node);
  for (const auto& [name, child] : node->names) collect_nodes(child, out);
}

using Failing = HostScenario::Failing;
using Destination = HostScenario::Destination;

// The host a scenario sets up, and what the model and the comparison need
// to know of it as it was before the run.
// The scenario's world, built as the run will find it (build_host_world).
struct HostWorld {
  HostWorld(std::span<const std::uint8_t> packed, const HostScenario& s, const DecodeOutcome& reference);
  MemoryHost host;
  bool destination_is_folder;
  bool source_in_destination;
  std::string source_path;
  std::optional<std::string> name;       // the target's, when the header can be read at all
  MemoryNodePtr before;                  // a copy of the tree as the run finds it
  std::vector<MemoryNodePtr> old_nodes;  // every node there before the run, planted ones included
};

// The stored-name rule on the in-memory host, which has no device names.
NameFault name_fault(std::string_view name) { return stored_name_fault(name, Devices::none); }

// The name the target will get, read from the header as the program reads
// it (under the same read faults); nothing when it cannot be read.
std::optional<std::string> target_name(std::span<const std::uint8_t> packed, const HostScenario& s,
                                       const DecodeOutcome& reference) {
  if (reference.kind == DecodeOutcome::Kind::not_packed) return std::nullopt;
  test::FaultyReader head_reader(packed, s.read_fault());
  UnpackState state;
  state.source = &head_reader;
  try {
    return stored_name(read_header_bytes(state));
  } catch (const UnpackError&) {
    return std::nullopt;
  }
}

// The world: entries outside the destination that nothing may touch, the
// destination of the scenario's kind, the source, what already has the
// target's name, what appears under it after the removal, and the failures.
void build_host_world(HostWorld& w, std::span<const std::uint8_t> packed, const HostScenario& s,
                      const DecodeOutcome& reference) {
  MemoryHost& host = w.host;
  host.add_file("/etc/victim", OUTSIDE_BYTES, {5, 0});
  host.add_file("/etc/folder/inside", OUTSIDE_BYTES, {6, 0});
  host.add_file("/out2/sibling", OUTSIDE_BYTES, {7, 0});
  MemoryNodePtr dest_folder;
  switch (s.destination) {
    case Destination::folder: dest_folder = host.add_folder("/out"); break;
    case Destination::file: host.add_file("/out", OUTSIDE_BYTES); break;
    case Destination::missing: break;
    case Destination::link_to_folder:
      dest_folder = host.add_folder("/real/out");
      host.add_link("/out", "/real/out");
      break;
  }
  const bool through_link = w.source_in_destination && s.destination == Destination::link_to_folder;
  host.add_file(through_link ? "/real/out/src.pak" : w.source_path,
                std::vector<std::uint8_t>(packed.begin(), packed.end()), SOURCE_TIME);

  w.name = target_name(packed, s, reference);
  // Under the source's own name the source is what is there already.
  if (dest_folder && w.name && name_fault(*w.name) == NameFault::none && !dest_folder->names.contains(*w.name)) {
    if (auto entry = make_entry(s.existing)) dest_folder->names[*w.name] = entry;
  }
  if (auto entry = make_entry(s.appears)) host.appears_after_removal = entry;
  host.write_fault = capped_at(s.write_cap);
  host.read_fault = s.read_fault();
  host.failures = {.absolute_path = s.failing == Failing::absolute_path,
                   .open_existing = s.failing == Failing::open_existing,
                   .open_directory = s.failing == Failing::open_directory,
                   .create_new = s.failing == Failing::create_new,
                   .modification_time = s.failing == Failing::modification_time,
                   .set_modification_time = s.failing == Failing::set_modification_time};
  w.before = copy_tree(*host.root());
  collect_nodes(host.root(), w.old_nodes);
  if (host.appears_after_removal) collect_nodes(*host.appears_after_removal, w.old_nodes);
}

HostWorld::HostWorld(std::span<const std::uint8_t> packed, const HostScenario& s, const DecodeOutcome& reference)
    : host("/out"),
      destination_is_folder(s.destination == Destination::folder || s.destination == Destination::link_to_folder),
      source_in_destination(s.source_in_destination && destination_is_folder),
      source_path(source_in_destination ? "/out/src.pak" : "/in/src.pak") {
  build_host_world(*this, packed, s, reference);
}

// Nothing that was there before written through, and the tree as expected;
// else what went wrong.
std::string left_as_expected(const HostWorld& w, const MemoryNode& expected) {
  for (const auto& node : w.old_nodes) {
    if (node->writes != 0) return "wrote through an entry that was there before the run";
  }
  if (const std::string d = compare_trees(expected, *w.host.root()); !d.empty()) return "left " + d;
  return "";
}

struct RunResult {
  std::string printed;
  int status = 0;
};

// The program's run on the world, with the command line the scenario says.
RunResult run_in_world(HostWorld& w, const HostScenario& s) {
  std::vector<std::string_view> args;
  const std::string source_arg =
      s.relative_source ? (w.source_in_destination ? "src.pak" : "../in/src.pak") : w.source_path;
  args.push_back(source_arg);
  if (!s.destination_omitted || s.failing == Failing::argument_count) args.push_back("/out");
  if (s.failing == Failing::argument_count) args.push_back("/out");
  std::ostringstream printed;
  const int status = run_unpacker(args, w.host, printed);
  return {printed.str(), status};
}

// What the run should come to: the messages, whether it succeeds, the tree
// afterwards and the one target made in it (or none).
struct ModelledRun {
  std::string printed = "\nQuorvex File Unpacker, Version 1.2\n";
  bool ok = false;
  MemoryNodePtr tree;
  MemoryNodePtr made;
};

// The source as the program's messages show it.
std::string shown_source(const HostWorld& w) { return w.source_in_destination ? "/OUT/SRC.PAK" : "/IN/SRC.PAK"; }

// The steps up to the target's turn: the command line, the destination, the
// source and its header. False, with the message added, where the run ends.
bool model_reaching_the_target(const HostWorld& w, const HostScenario& s, const DecodeOutcome& reference,
                               std::string& printed) {
  if (s.failing == Failing::argument_count) {
    printed += "\nUsage:\n\tVESKADOR <File Name> [Destination Directory]\n";
    return false;
  }
  if (s.failing == Failing::absolute_path) {
    printed += "Target directory (" + std::string(s.destination_omitted ? "." : "/out") + ") does not exist\n";
    return false;
  }
  if (s.destination == Destination::missing) {
    printed += "Target directory (/out) does not exist\n";
    return false;
  }
  const std::string source = shown_source(w);
  if (s.failing == Failing::open_existing) {
    printed += "Error opening " + source + "\r\n";
    return false;
  }
  if (reference.kind == DecodeOutcome::Kind::not_packed) {
    printed += reference.code == UnpackCode::too_short ? "Error reading " + source + "\r\n"
                                                       : source + " is not a packed file\n";
    return false;
  }
  if (!w.name) {  // the header bytes could not be read
    printed += reference.message;
    return false;
  }
  // A folder's name is no danger: it fails at the create, below.
  if (name_fault(*w.name) != NameFault::none && !names_no_file(name_fault(*w.name))) {
    printed += "Unsafe stored name in " + source + "\r\n";
    return false;
  }
  return true;
}

// The run as the model has it, step by step, on a copy of the world.
ModelledRun model_host_run(std::span<const std::uint8_t> packed, const HostWorld& w, const HostScenario& s,
                           const DecodeOutcome& reference) {
  ModelledRun m;
  m.tree = copy_tree(*w.before);
  if (!model_reaching_the_target(w, s, reference, m.printed)) return m;
  const std::string& name = *w.name;
  const std::string shown_target = host::join("/OUT", name);
  const MemoryNodePtr folder =
      w.destination_is_folder ? m.tree->names.at(s.destination == Destination::folder ? "out" : "real") : nullptr;
  const MemoryNodePtr into = s.destination == Destination::link_to_folder ? folder->names.at("out") : folder;
  if (!into || s.failing == Failing::open_directory) {
    m.printed += "Error opening " + shown_target + "\r\n";
    return m;
  }
  // The old entry goes (unless it will not), then what appears takes the name.
  if (const auto it = into->names.find(name);
      it != into->names.end() && it->second->kind != MemoryNode::Kind::folder && !it->second->pinned) {
    into->names.erase(it);
  }
  if (w.host.appears_after_removal && !names_no_file(name_fault(name)) && !into->names.contains(name)) {
    into->names[name] = copy_tree(**w.host.appears_after_removal);
  }
  if (s.failing == Failing::create_new || names_no_file(name_fault(name)) || into->names.contains(name)) {
    m.printed += "Error opening " + shown_target + "\r\n";
    return m;
  }
  m.made = std::make_shared<MemoryNode>();
  m.made->content.bytes = reference.target;
  into->names[name] = m.made;
  if (packed.size() >= VERSION_OFFSET + 2 && !Version{packed[VERSION_OFFSET], packed[VERSION_OFFSET + 1]}.expected()) {
    m.printed += "Wrong Version\n";
  }
  if (reference.head_read) m.printed += "\nUnpacking " + shown_source(w) + " -> " + shown_target;
  if (reference.kind == DecodeOutcome::Kind::failed) {
    m.printed += reference.message;
    return m;
  }
  if (s.failing != Failing::modification_time && s.failing != Failing::set_modification_time) {
    m.made->time = SOURCE_TIME;
  }
  m.printed += "\n";
  m.ok = true;
  return m;
}

// The run against the model: what it printed, its status, the targets it
// created, no old entry written through, and the tree it left.
std::string compare_host_run(const HostWorld& w, const RunResult& run, const ModelledRun& m) {
  if (run.printed != m.printed) {
    return "program printed '" + shown(run.printed) + "', expected '" + shown(m.printed) + "'";
  }
  if (run.status != (m.ok ? 0 : 1)) return "program status " + std::to_string(run.status);
  if (w.host.created.size() != (m.made ? 1u : 0u)) {
    return "program created " + std::to_string(w.host.created.size()) + " targets";
  }
  if (const std::string d = left_as_expected(w, *m.tree); !d.empty()) return "program " + d;
  return "";
}

}  // namespace

std::string check_host_run(std::span<const std::uint8_t> packed, const HostScenario& s,
                           const DecodeOutcome& reference) {
  HostWorld world(packed, s, reference);
  const RunResult run = run_in_world(world, s);
  return compare_host_run(world, run, model_host_run(packed, world, s, reference));
}

namespace {

// What the output file's commit says, in the model: nothing when it names
// the file.
std::optional<std::string> refusal(const MemoryNode* there, const HostScenario& s) {
  if (s.failing == Failing::set_modification_time) return std::strerror(EACCES);
  if (there == nullptr) return std::nullopt;
  if (!s.replace) return std::strerror(EEXIST);
  if (there->kind == MemoryNode::Kind::folder) return "not a regular file or a symlink; not replaced";
  if (there->pinned) return std::strerror(EPERM);
  return std::nullopt;
}

// What the output file should come to: the tree afterwards, and the reason
// the tool gives when it fails.
struct ModelledOutput {
  MemoryNodePtr tree;
  std::optional<std::string> failure;
};

ModelledOutput model_tool_output(const HostWorld& w, const HostScenario& s, const DecodeOutcome& reference) {
  ModelledOutput m{copy_tree(*w.before), std::nullopt};
  const std::string& name = *w.name;
  MemoryNode& into =
      s.destination == Destination::folder ? *m.tree->names.at("out") : *m.tree->names.at("real")->names.at("out");
  if (s.failing == Failing::create_new) {
    m.failure = std::strerror(EACCES);
    return m;
  }
  // A file not restored whole is never named.
  if (reference.kind != DecodeOutcome::Kind::restored) return m;
  const auto there = into.names.find(name);
  m.failure = refusal(there == into.names.end() ? nullptr : there->second.get(), s);
  if (!m.failure) {
    auto made = std::make_shared<MemoryNode>();
    made->content.bytes = reference.target;
    made->permissions = 0640;
    made->time = SOURCE_TIME;
    into.names[name] = made;
  }
  return m;
}

// The output file made in the folder with what the reference wrote, and
// committed when it restored all: what() of the failure, if any.
std::optional<std::string> make_tool_output(HostDirectory& folder, const std::string& name, const std::string& shown,
                                            const HostScenario& s, const DecodeOutcome& reference) {
  try {
    cli::OutputFile out(folder, name, shown, 0640,
                        s.named ? cli::OutputFile::Naming::named : cli::OutputFile::Naming::unnamed_if_possible);
    const auto size = static_cast<std::int64_t>(reference.target.size());
    if (out.write_at(0, reference.target.data(), reference.target.size()) != size) return "write failed";
    if (reference.kind == DecodeOutcome::Kind::restored) out.commit(SOURCE_TIME, s.replace);
  } catch (const cli::Failure& f) {
    return f.what();
  }
  return std::nullopt;
}

}  // namespace

std::string check_tool_output(std::span<const std::uint8_t> packed, const HostScenario& s,
                              const DecodeOutcome& reference) {
  HostWorld w(packed, s, reference);
  if (!w.name || name_fault(*w.name) != NameFault::none) return "";
  MemoryHost& host = w.host;
  // The name is taken before the file is made or not at all: the output
  // file checks nothing before its commit, so a later entry is the same case.
  host.appears_after_removal.reset();
  host.unnamed_files = s.unnamed_files;
  host.hard_links = s.hard_links;
  const std::unique_ptr<HostDirectory> folder = host.open_directory("/out");
  const bool opens = w.destination_is_folder && s.failing != Failing::open_directory;
  if (!folder) return opens ? "tool: the destination did not open" : "";
  if (!opens) return "tool: the destination opened";

  const std::string shown_target = "/out/" + *w.name;
  const std::optional<std::string> failure = make_tool_output(*folder, *w.name, shown_target, s, reference);
  const ModelledOutput m = model_tool_output(w, s, reference);
  // Worded as the tool words its failures (names shown escaped).
  const std::optional<std::string> expected =
      m.failure ? std::optional<std::string>(cli::Failure(shown_target, *m.failure).what()) : std::nullopt;
  if (failure != expected) {
    return "tool: output file " + (failure ? "refused with '" + *failure + "'" : std::string("made")) + ", expected " +
           (expected ? "'" + *expected + "'" : std::string("made"));
  }
  if (const std::string d = left_as_expected(w, *m.tree); !d.empty()) return "tool: " + d;
  return "";
}

std::string check_program_run(std::span<const std::uint8_t> packed, const DecodeOutcome& reference) {
  return check_host_run(packed, HostScenario{}, reference);
}

std::string check_program_run(std::span<const std::uint8_t> packed) {
  // The default faults of run_decoder match the default scenario, a cap of OUTPUT_CAP and no read
  // fault, as the comparison needs.
  return check_program_run(packed, run_decoder(packed, BodyDecoder::reference));
}

std::string check_host_run(std::span<const std::uint8_t> data) {
  const std::size_t prefix = std::min(data.size(), HostScenario::BYTES);
  const HostScenario scenario = HostScenario::from_bytes(data.first(prefix));
  const auto packed = data.subspan(prefix);
  const DecodeOutcome reference =
      run_decoder(packed, BodyDecoder::reference, capped_at(scenario.write_cap), scenario.read_fault());
  std::string finding = check_host_run(packed, scenario, reference);
  if (finding.empty()) finding = check_tool_output(packed, scenario, reference);
  return finding;
}

std::string check_decode(std::span<const std::uint8_t> packed) {
  const DecodeOutcome reference = run_decoder(packed, BodyDecoder::reference);
  std::string finding = check_decoders(packed, reference);
  if (finding.empty()) finding = check_program_run(packed, reference);
  return finding;
}

std::string check_round_trip(std::span<const std::uint8_t> data) {
  PackOptions options;
  options.stored_name = "FUZZ.BIN";
  bool noise = false;
  if (!data.empty()) {
    // The fields are digits of one number, so settings repeat every 144 values. Byte 100 gives
    // level 2 (100 % 9 = 1), both memory limits (11 % 4 = 3), no noise (2 % 2 = 0) and three
    // threads (1 % 2 = 1).
    options.level = 1 + data.front() % 9;
    const int memory = data.front() / 9 % 4;
    if (memory & 1) options.block_bytes = 4097;
    if (memory & 2) options.parse_memory = 4096;
    noise = (data.front() / 36) % 2 == 1;
    // One thread, or three over small chunks (sized below, once the file's
    // size is known): the packed file must be the same, which the decoders'
    // verdict on it shows.
    options.threads = data.front() / 72 % 2 == 1 ? 3 : 1;
    data = data.subspan(1);
  }
  std::vector<std::uint8_t> original(data.begin(), data.end());
  // Noise longer than a raw run the parsers weigh, in the middle: the
  // encoder then plans a long raw run over the whole file, which a fuzzer
  // would seldom reach by mutation alone.
  if (noise) {
    constexpr std::size_t NOISE_BYTES = 9000;
    std::vector<std::uint8_t> bytes(NOISE_BYTES);
    // A xorshift generator seeded from the size alone, so a saved input gives the same noise on
    // every replay. A state of zero would stay zero, but only a file of exactly 2463534242 bytes
    // would produce it.
    std::uint32_t x = 2463534242u ^ static_cast<std::uint32_t>(original.size());
    for (auto& b : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    original.insert(original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2), bytes.begin(), bytes.end());
  }
  if (options.threads > 1) {
    // Chunks shorter than a match reaches back, and more of them than the
    // runner has windows, so that windows are handed round again; but never
    // more than CHUNKS: each one is primed with the reach before it and
    // parsed with its own tables, which made the largest files cost ten
    // times the rest.
    constexpr std::size_t CHUNKS = 6;
    constexpr std::size_t SMALL_CHUNK = 5000;
    // Must follow the noise, which changes the size. The division rounds up to keep to six chunks:
    // 60001 bytes give chunks of 10001. Up to 30000 bytes the minimum of 5000 applies, so 9000
    // bytes make two chunks.
    options.chunk_bytes = static_cast<std::int32_t>(std::max(SMALL_CHUNK, (original.size() + CHUNKS - 1) / CHUNKS));
  }
  MemoryReader input(original);
  MemoryWriter packed;
  try {
    pack(input, static_cast<std::int64_t>(original.size()), packed, options);
  } catch (const PackError& e) {
    return std::string("pack failed: ") + e.what();
  }
  for (const BodyDecoder decoder : test::all_decoders()) {
    const std::string who = std::string(test::decoder_name(decoder)) + " decoder, level " +
                            std::to_string(options.level) + ", block " + std::to_string(options.block_bytes) +
                            ", parse memory " + std::to_string(options.parse_memory) + ", threads " +
                            std::to_string(options.threads) +
                            (options.threads > 1 ? ", chunks of " + std::to_string(options.chunk_bytes) : "") +
                            (noise ? ", noise" : "") + ": ";
    MemoryReader reader(packed.bytes);
    MemoryWriter restored;
    DecodeResult result;
    try {
      result = decode_packed(reader, restored, decoder);
    } catch (const UnpackError& e) {
      // The encoder has just made this stream, so a refusal is a finding here and not an ordinary
      // outcome.
      return who + "packed stream refused: " + shown(e.what());
    }
    if (result.head.stored_name != options.stored_name || !result.head.version.expected()) return who + "header";
    const auto size = static_cast<std::int64_t>(original.size());
    if (result.head.unpacked_size != size) return who + "unpacked size field";
    if (result.output_size != size) {
      return who + "restored " + std::to_string(result.output_size) + " bytes of " + std::to_string(size);
    }
    if (const std::string d = first_difference(original, restored.bytes); !d.empty()) return who + d;
  }
  return "";
}

std::string check_tool_paths(std::span<const std::uint8_t> packed) {
  const auto size = static_cast<std::int64_t>(packed.size());
  // The information command: the head and trees alone, or a decoder failure.
  MemoryReader reader(packed);
  std::optional<InfoReport> info;
  std::string info_failure;
  try {
    info = inspect_packed(reader, size);
  } catch (const UnpackError& e) {
    info_failure = e.what();
  }
  if (info) {
    if (info->packed_size != size) return "info: packed size";
    for (const TreeInfo& tree : {info->literal_tree, info->length_tree, info->distance_tree}) {
      if (tree.leaves < 1 || tree.leaves > (MAX_TREE_NODES + 1) / 2)
        return "info: leaf count " + std::to_string(tree.leaves);
      if (tree.longest_code < 0 || tree.longest_code >= MAX_TREE_DEPTH) return "info: code length";
    }
  }
  // The test command never throws for a bad stream; its verdict is the
  // reference decoder's.
  const TestReport test = test_packed(reader, size);
  CountingWriter counted;
  std::string failure;
  UnpackCode failure_code{};
  DecodeResult result;
  try {
    result = decode_packed(reader, counted, BodyDecoder::reference);
  } catch (const UnpackError& e) {
    failure = e.what();
    failure_code = e.code();
  }
  if (test.ok != failure.empty()) return "test: verdict differs from the reference's '" + shown(failure) + "'";
  if (test.message != failure) return "test: message '" + shown(test.message) + "' against '" + shown(failure) + "'";
  if (!test.ok && test.code != failure_code) return "test: failure code";
  if (info.has_value() != test.head.has_value()) return "info and test disagree on the head";
  if (!info) {
    if (test.message != info_failure) return "info and test fail differently";
    return "";
  }
  if (test.head->stored_name != info->stored_name || test.head->unpacked_size != info->unpacked_size ||
      test.head->version.major != info->version.major || test.head->version.minor != info->version.minor) {
    return "info and test read different heads";
  }
  if (!test.ok) return test.output_size == counted.end ? "" : "test: bytes that reached the sink";
  if (test.output_size != result.output_size || test.consumed_bits != result.consumed_bits) return "test: sizes";
  if (test.trailing_bytes != size - (result.consumed_bits + 7) / 8) return "test: trailing bytes";
  const std::int64_t over =
      info->unpacked_size >= 0 ? std::max<std::int64_t>(0, result.output_size - info->unpacked_size) : 0;
  if (test.overshoot != over) return "test: overshoot";
  if (test.signs != result.signs) return "test: damage signs";
  return "";
}

}  // namespace vesk::fuzzing
