#include "restore.hpp"

#include <cerrno>
#include <utility>

#include "escaped.hpp"
#include "header.hpp"
#include "mapfile.hpp"
#include "paths.hpp"
#include "shown.hpp"

namespace vesk {

RestoredName restored_file_name(const std::string& stored, const NameForm& form) {
  // Device names count where the host reads them as devices (Windows): on
  // POSIX, CON is a file like any other, and a user who asked for the file
  // gets it under its name; the packers refuse such names all the same.
  if (std::string problem = restored_name_problem(stored, host::device_names()); !problem.empty()) {
    return {{}, std::move(problem)};
  }
  // Windows reads some names as devices (NUL, COM1, ... also once read in the
  // code page, COM with a superscript digit) or drops trailing
  // dots and spaces: data written there would be lost, or land elsewhere.
  // Its names are UTF-16, so the raw bytes are read in the machine's DOS
  // code page there, as veskador reads them; elsewhere they stay as stored.
  // A name read in a code page is UTF-8 on every system.
  const auto system_name = form.raw ? host::file_name_for(stored)
                                    : host::file_name_for(to_utf8(stored, form.code_page), host::UTF8_CODE_PAGE);
  if (!system_name) {
    return {{}, "the stored name '" + shown_name(stored) + "' names a device or is not a valid file name here"};
  }
  std::string name = *system_name;
  if (form.lower) {
    // UTF-8 leaves bytes below 0x80 for ASCII alone, so this touches no other letter.
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return {std::move(name), {}};
}

Failure no_free_name(const std::string& file, const std::string& wanted) {
  return Failure(
      file, "no free name for " + shown(wanted) + " up to ~" + std::to_string(MAX_RENAME_NUMBER) + "; nothing written");
}

std::string grouped(std::int64_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::size_t left = digits.size() - i;
    if (i > 0 && digits[i - 1] != '-' && left % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string recovered_text(const Recovery& recovery) {
  std::string text = "recovered " + grouped(recovery.recovered) + " of " + grouped(recovery.size) + " bytes";
  if (recovery.size > 0) {
    const std::int64_t tenths = recovery.recovered * 1000 / recovery.size;
    text += " (" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " %)";
  }
  return text;
}

std::string map_name(const std::string& name) { return name + ".map"; }

std::string fragment_name(const std::string& name, std::size_t number) {
  return name + ".fragment-" + std::to_string(number);
}

namespace {

// A file beside a recovered one, made as the target is: whole or not at
// all. One at a time, after the target's commit: a named temporary of the
// tool's waits for the one before it.
void write_beside(const RestorePlace& place, const RestoreRules& rules, const std::string& name,
                  const std::string& shown, const std::uint8_t* bytes, std::size_t count, std::optional<FileTime> stamp,
                  bool replace) {
  OutputFile out(place.folder, name, shown, rules.permissions, OutputFile::Naming::unnamed_if_possible, rules.cleanup);
  if (count > 0 && out.write_at(0, bytes, count) != static_cast<std::int64_t>(count)) {
    throw write_failure(shown, out.write_errno());
  }
  out.commit(stamp, replace);
}

void write_map_beside(const RestorePlace& place, const RestoreRules& rules, const std::string& name,
                      const std::string& shown, const std::vector<StateRange>& map, bool replace) {
  const std::string text = write_mapfile(map, rules.recover->command);
  write_beside(place, rules, name, shown, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), std::nullopt,
               replace);
}

// A damaged file's recovery: the target named with its unknown bytes,
// then its map and fragments beside it. Their names are checked first, so
// that one that is taken leaves nothing, as a taken target does.
Restored keep_recovery(const RestorePlace& place, const RestoreRules& rules, const RestoreHooks& hooks, OutputFile& out,
                       Recovery recovery, std::optional<FileTime> stamp) {
  Restored restored;
  restored.name = place.name;
  restored.shown = place.shown;
  std::vector<std::string> names{map_name(place.name)};
  for (std::size_t i = 1; i <= recovery.fragments.size(); ++i) {
    names.push_back(fragment_name(place.name, i));
    names.push_back(map_name(names.back()));
  }
  const auto shown_of = [&](const std::string& name) { return place.shown + name.substr(place.name.size()); };
  std::vector<bool> replaces;  // by name: it has a file, which is replaced
  for (const std::string& name : names) {
    const bool taken = name_taken(place.folder, name);
    const bool replace =
        taken && (hooks.replaces_beside ? hooks.replaces_beside(name) : rules.if_exists == IfExists::replace);
    if (taken && !replace) {
      restored.kind = rules.if_exists == IfExists::skip ? Restored::Kind::skipped : Restored::Kind::exists;
      restored.taken = shown_of(name);
      return restored;
    }
    // What the commit would refuse (a folder, say) fails the file now, before the target replaces anything.
    if (replace) check_replaceable(place.folder, name, shown_of(name));
    replaces.push_back(replace);
  }
  out.commit(stamp, rules.if_exists == IfExists::replace);
  restored.kind = Restored::Kind::recovered;
  restored.bytes = recovery.size;
  // From here the target has its name: a failure (a full disk) is told
  // with it, and the names after the one that failed are not made.
  try {
    write_map_beside(place, rules, names[0], shown_of(names[0]), recovery.map, replaces[0]);
    restored.map_written = true;
    for (std::size_t i = 0; i < recovery.fragments.size(); ++i) {
      Fragment& fragment = recovery.fragments[i];
      const std::string& name = names[1 + 2 * i];
      write_beside(place, rules, name, shown_of(name), fragment.bytes.data(), fragment.bytes.size(), stamp,
                   replaces[1 + 2 * i]);
      write_map_beside(place, rules, names[2 + 2 * i], shown_of(names[2 + 2 * i]), fragment.map, replaces[2 + 2 * i]);
      restored.fragments.push_back(shown_of(name));
      fragment.bytes = {};
      fragment.bytes.shrink_to_fit();
    }
  } catch (const Failure& failure) {
    restored.beside_failure = failure;
  }
  restored.recovery = std::move(recovery);
  return restored;
}

}  // namespace

Restored restore_into(const RestorePlace& place, const RestoreRules& rules, UnpackState& state, const PackedHead& head,
                      std::optional<FileTime> stamp, const RestoreHooks& hooks) {
  Restored restored;
  restored.name = place.name;
  restored.shown = place.shown;
  if (name_taken(place.folder, place.name) && rules.if_exists != IfExists::replace) {
    restored.kind = rules.if_exists == IfExists::skip ? Restored::Kind::skipped : Restored::Kind::exists;
    restored.taken = place.shown;
    return restored;
  }
  const bool replace = rules.if_exists == IfExists::replace;
  if (hooks.place_checked) hooks.place_checked();
  OutputFile out(place.folder, place.name, place.shown, rules.permissions, OutputFile::Naming::unnamed_if_possible,
                 rules.cleanup);
  state.target = &out;
  if (rules.recover) {
    Recovery recovery;
    try {
      recovery = recover_packed(*state.source, rules.recover->packed_size, out, rules.recover->options);
    } catch (const UnpackError& error) {
      if (out.write_errno() != 0) throw write_failure(place.shown, out.write_errno());
      if (hooks.damaged) hooks.damaged(error);
      throw;
    }
    // Restored as without recovery, its signs of damage told as for any file.
    if (!recovery.plain()) return keep_recovery(place, rules, hooks, out, std::move(recovery), stamp);
    // Where the last token ended; not known (whole, though a region was
    // found): the end of the file, so that no trailing bytes are claimed.
    const std::int64_t end = recovery.packed_end >= 0 ? recovery.packed_end : rules.recover->packed_size;
    restored.result = {recovery.head, recovery.size, end * 8, recovery.signs};
    if (hooks.decoded) hooks.decoded(restored.result);
    out.commit(stamp, replace);
    restored.bytes = restored.result.output_size;
    return restored;
  }
  try {
    restored.result = decode_body(state, head, BodyDecoder::fast, rules.salvage ? Salvage::decoded : Salvage::off);
  } catch (const UnpackError& error) {
    if (out.write_errno() != 0) throw write_failure(place.shown, out.write_errno());
    if (hooks.damaged) hooks.damaged(error);
    if (!rules.salvage) throw;
    restored.kind = Restored::Kind::damaged;
    restored.damage = error;
    // Nothing to keep: an empty .partial would only stand in the way.
    if (state.flushed_position == 0) return restored;
    try {
      out.rename_destination(place.name + ".partial", place.shown + ".partial");
      out.commit(stamp, replace);
      restored.kind = Restored::Kind::partial;
      restored.name = place.name + ".partial";
      restored.shown = place.shown + ".partial";
      restored.bytes = state.flushed_position;
    } catch (const Failure& kept) {
      restored.keep_failure = kept;
    }
    return restored;
  }
  if (hooks.decoded) hooks.decoded(restored.result);
  out.commit(stamp, replace);
  restored.bytes = restored.result.output_size;
  return restored;
}

namespace {

// The packed file, read in place: only a regular file, which a stream of
// unknown length is not. A FIFO or device is opened without waiting for a
// writer, so that it is refused rather than waited on.
std::unique_ptr<Source> open_packed_file(const std::string& path) {
  host::File file = host::open_file(path, {.wait_for_device = false});
  if (!file) throw system_failure(path, errno);
  const auto status = file.status();
  if (!status) throw system_failure(path, errno);
  if (status->kind == host::Kind::directory) throw Failure::about(path, "is a folder");
  if (status->kind != host::Kind::regular) throw Failure(path, "not a regular file");
  return regular_source(std::move(file), *status);
}

}  // namespace

RestoredFile restore_packed_file(const std::string& packed_path, const std::string& folder,
                                 const FolderRestore& request) {
  const std::unique_ptr<Source> source = open_packed_file(packed_path);
  UnpackState state;
  state.source = source.get();
  const PackedHead head = read_packed_head(state);
  // Opened once, following links as any path the caller gives: from here on
  // the file is made in the folder that was opened, by its handle.
  const std::unique_ptr<HostDirectory> place_folder = system_files().open_directory(folder);
  if (!place_folder) throw system_failure(folder, errno);
  RestoredName name = restored_file_name(head.stored_name, request.form);
  if (!name.problem.empty()) throw NameRefused(packed_path, name.problem);
  RestoredFile done;
  if (request.rename && name_taken(*place_folder, name.name)) {
    const std::string wanted = host::join(folder, name.name);
    for (unsigned number = 2;; ++number) {
      if (number > MAX_RENAME_NUMBER) {
        throw no_free_name(packed_path, wanted);
      }
      RestoredName numbered = restored_file_name(dos_numbered_name(head.stored_name, number), request.form);
      if (numbered.problem.empty() && !name_taken(*place_folder, numbered.name)) {
        name = std::move(numbered);
        done.renamed = true;
        break;
      }
    }
  }
  const std::string target = host::join(folder, name.name);
  RestoreRules rules = request.rules;
  rules.cleanup = OutputFile::Cleanup::none;
  if (rules.recover) rules.recover->packed_size = source->size();
  done.restored = restore_into({*place_folder, name.name, target}, rules, state, head, source->stamp());
  return done;
}

}  // namespace vesk
