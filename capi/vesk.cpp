// The C interface over the decoder, the inspector and the encoder. Every
// entry point catches everything: no exception crosses into C.
#include "vesk/vesk.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "callback_io.hpp"
#include "code_page.hpp"
#include "decode.hpp"
#include "escaped.hpp"
#include "header.hpp"
#include "inspect.hpp"
#include "memory_io.hpp"
#include "pack_error.hpp"
#include "packed_format.hpp"
#include "packer.hpp"
#include "plain_words.hpp"
#include "reader.hpp"
#include "recover.hpp"
#include "restore.hpp"
#include "scan.hpp"
#include "shown.hpp"
#include "spool.hpp"

namespace {

using namespace vesk;
using capi::BufferWriter;

// The members of each growable record after its size, in order: what the
// library writes of it, each only when it lies wholly inside the size the
// caller gave (a caller built against an older header gave a smaller one).
template <typename Record>
struct Members;
// size is left out of the list, so deliver leaves the caller's own size as it was set. An array
// such as message is one entry: it is copied whole, or left alone when the size given ends inside
// it. The order matters too, since holds_a_member tests the first entry.
template <>
struct Members<vesk_error> {
  static constexpr auto list = std::tuple{&vesk_error::code, &vesk_error::message, &vesk_error::unpacker_text};
};
// head and the three tree records are nested structs, and each is one entry: a size that ends
// inside literal_tree leaves that tree untouched, not half filled.
template <>
struct Members<vesk_info> {
  static constexpr auto list = std::tuple{&vesk_info::head,         &vesk_info::packed_size, &vesk_info::ratio,
                                          &vesk_info::literal_tree, &vesk_info::length_tree, &vesk_info::distance_tree};
};
// A member added to the record is delivered only once it is listed here; the code that fills the
// record does not depend on this list, so leaving it out gives no compile error.
template <>
struct Members<vesk_test_report> {
  static constexpr auto list = std::tuple{&vesk_test_report::head_read,       &vesk_test_report::head,
                                          &vesk_test_report::output_size,     &vesk_test_report::overshoot,
                                          &vesk_test_report::consumed_bits,   &vesk_test_report::trailing_bytes,
                                          &vesk_test_report::repeated_leaves, &vesk_test_report::padding_bits,
                                          &vesk_test_report::suspect,         &vesk_test_report::warning};
};

// recover stands after the first version's last member, code_page. A record that ends there is
// still taken, and recover stays the null that unpack_options set before the copy.
template <>
struct Members<vesk_unpack_options> {
  static constexpr auto list =
      std::tuple{&vesk_unpack_options::flags, &vesk_unpack_options::code_page, &vesk_unpack_options::recover};
};
// bad is copied as a pointer. The ranges stay in the caller's memory and are read from there by
// recover_options.
template <>
struct Members<vesk_recover_options> {
  static constexpr auto list =
      std::tuple{&vesk_recover_options::fill, &vesk_recover_options::flags, &vesk_recover_options::bad,
                 &vesk_recover_options::bad_count, &vesk_recover_options::memory_limit};
};
template <>
struct Members<vesk_scan_options> {
  static constexpr auto list = std::tuple{&vesk_scan_options::depth};
};
template <>
struct Members<vesk_scan_summary> {
  static constexpr auto list =
      std::tuple{&vesk_scan_summary::found, &vesk_scan_summary::damaged, &vesk_scan_summary::suspect,
                 &vesk_scan_summary::rejected, &vesk_scan_summary::scanned};
};

// Whether the whole member lies within the size the caller gave. A member of 4 bytes at offset 8
// needs a size of at least 12; with 11 it is outside and is neither read nor written.
template <typename Record, typename Member>
bool inside(const Record& record, Member Record::*member) {
  // The offset is measured on the record itself, since offsetof takes a member's name and here
  // there is only a pointer to member. Only addresses are formed, so nothing past the caller's
  // size is read.
  const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(record.*member)) -
                                               reinterpret_cast<const char*>(&record));
  // A member may be a pointer (vesk_unpack_options::recover): its own size is meant.
  return offset + sizeof(Member) <= record.size;  // NOLINT(bugprone-sizeof-expression)
}

// True when the caller's record has room for at least its first member: a
// size of 0 is one never set.
template <typename Record>
bool holds_a_member(const Record& record) {
  // This speaks for the whole record because the first entry is the one a growing size reaches
  // first. A member listed ahead of one with a lower offset would break that.
  return inside(record, std::get<0>(Members<Record>::list));
}

// Copies the members of from that lie wholly inside to's size into to,
// leaving the rest of to (and its size) as they were.
template <typename Record>
void deliver(const Record& from, Record* to) {
  // Callers pass optional records straight through, so null is allowed here: the error record, the
  // test report and the scan summary may each be left out.
  if (to == nullptr) return;
  // The fold visits the listed members in order and tests each against to's size, not from's,
  // which is not set. The copy is a memcpy because some members are char arrays, which cannot be
  // assigned.
  std::apply(
      [&](auto... members) {
        ((inside(*to, members) ? (void)std::memcpy(&(to->*members), &(from.*members), sizeof(from.*members)) : (void)0),
         ...);
      },
      Members<Record>::list);
}

// The reverse of deliver, for a record the caller gives: copies the members
// of from that lie wholly inside from's size into to, leaving the rest of to
// as it was.
template <typename Record>
void take(const Record& from, Record& to) {
  // Plain assignment does here, as the option records hold only numbers and pointers. The size
  // tested is the caller's, so a member beyond it is not read and to keeps its earlier value;
  // callers clear to first, which makes that value the default.
  std::apply([&](auto... members) { ((inside(from, members) ? (void)(to.*members = from.*members) : (void)0), ...); },
             Members<Record>::list);
}

// text into field as one NUL-terminated line (one_line).
template <std::size_t N>
void put_line(char (&field)[N], std::string_view text) {
  // The limit is N - 1 to leave one byte for the NUL. The copy below has no check of its own: it
  // relies on one_line keeping to that limit.
  const std::string line = one_line(text, N - 1);
  std::memcpy(field, line.c_str(), line.size() + 1);
}

// The text as it is, line breaks included, cut to fit with its NUL. With a field of 8 and a text
// of 10 bytes, 7 are copied and the NUL goes to index 7.
template <std::size_t N>
void put_text(char (&field)[N], std::string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  if (n != 0) std::memcpy(field, text.data(), n);  // an empty view's data may be null
  field[n] = '\0';
}

// Fills the caller's error record: the code, the message as one line, and
// the unpacker's own text when there is one.
vesk_result set_error(vesk_error* error, vesk_result code, std::string_view message,
                      std::string_view unpacker_text = {}) {
  // The record is built whole in a cleared local first, so text left from an earlier call is
  // overwritten, and deliver then copies what the caller's size has room for. Returning code lets
  // an entry point fill the record and return in one statement.
  if (error != nullptr) {
    vesk_error full{};
    full.code = code;
    put_line(full.message, message);
    put_text(full.unpacker_text, unpacker_text);
    deliver(full, error);
  }
  return code;
}

// A failure with no details of its own: the message is the fixed text for the code. Where a number
// or a name would help the caller, set_error is called directly.
vesk_result fail(vesk_error* error, vesk_result code) { return set_error(error, code, vesk_strerror(code)); }
// Success goes through the same path. The text for VESK_OK is empty, so a record reused after a
// failure does not keep the old message.
vesk_result ok(vesk_error* error) { return fail(error, VESK_OK); }

// A record the library writes whose size holds none of its members.
vesk_result no_member(vesk_error* error) {
  return set_error(error, VESK_INVALID_ARGUMENT, "the record's size holds no member: set size to sizeof the record");
}

// A decoder failure: its plain words and own text in one line (then what
// follows, when given), and the own text as the unpacker prints it when it
// is the unpacker's (the magic check's texts are the tools' own words).
vesk_result decoder_failure(vesk_error* error, vesk_result code, UnpackCode why, std::string_view text,
                            std::string_view follows = {}) {
  // plain_words has words for the unpacker's own failures and none for the magic check's, which is
  // how the two are told apart. The string explained returns lives until set_error has returned,
  // so passing a view of it is enough.
  const bool unpackers = !plain_words(why).empty();
  return set_error(error, code, explained(why, unframed(text)).append(follows), unpackers ? text : std::string_view{});
}

// The result of a decoder failure.
vesk_result result_of(UnpackCode code) {
  // There is no default label, so a compiler that warns of unhandled enumerators points here when
  // a code is added. A value outside the enumeration falls through to VESK_INTERNAL.
  switch (code) {
    case UnpackCode::not_packed: return VESK_NOT_PACKED;
    case UnpackCode::too_short: return VESK_TOO_SHORT;
    case UnpackCode::read_past_end: return VESK_READ_PAST_END;
    case UnpackCode::read_error: return VESK_READ_ERROR;
    case UnpackCode::bad_tree: return VESK_BAD_TREE;
    case UnpackCode::tree_memory: return VESK_TREE_MEMORY;
    case UnpackCode::write_error: return VESK_WRITE_ERROR;
  }
  return VESK_INTERNAL;
}

// Runs body, turning whatever it throws into a result and a message.
template <typename Body>
vesk_result guarded(vesk_error* error, Body&& body) noexcept {
  // The first handler that matches wins, so the specific ones stand above std::exception: with
  // bad_alloc below it, running out of memory would come back as VESK_INTERNAL. An entry point
  // with a better account of a failure catches it inside body, before it gets here.
  try {
    return body();
  } catch (const UnpackError& e) {
    return decoder_failure(error, result_of(e.code()), e.code(), e.what());
  } catch (const StoredNameError& e) {
    return set_error(error, VESK_BAD_NAME, e.what());
  } catch (const PackError& e) {
    return set_error(error, VESK_PACK_FAILED, e.what());
  } catch (const std::bad_alloc&) {
    return fail(error, VESK_NO_MEMORY);
  } catch (const std::exception& e) {
    return set_error(error, VESK_INTERNAL, e.what());
  } catch (...) {
    return fail(error, VESK_INTERNAL);
  }
}

// Clears the record and fills it from the header. head is optional in the interface, so null means
// the caller does not want it.
void copy_head(const PackedHead& from, vesk_head* to) {
  if (to == nullptr) return;
  *to = vesk_head{};
  // One byte of the field is kept back. The record was cleared just before, so the byte after the
  // n copied is already the NUL, and a longer name is cut.
  const std::size_t n = std::min(from.stored_name.size(), sizeof to->stored_name - 1);
  std::memcpy(to->stored_name, from.stored_name.data(), n);
  to->version_major = from.version.major;
  to->version_minor = from.version.minor;
  to->unpacked_size = from.unpacked_size;
}

// Null data gives an empty span whatever the size. The entry points refuse null with a size other
// than 0 beforehand, so null reaches this point only as an empty input.
std::span<const std::uint8_t> bytes(const void* data, std::size_t size) {
  return {static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : size};
}

vesk_tree_info tree(const TreeInfo& info) { return {info.leaves, info.longest_code}; }

// A failed write to a buffer is the buffer's limit or memory running out.
vesk_result buffer_failure(vesk_error* error, const BufferWriter& out, std::int64_t limit) {
  // Anything that is not memory running out is reported as the limit, so call this only once
  // over_limit or out_of_memory has been seen to be true. A decoder failure of another kind would
  // otherwise be told as VESK_TOO_LARGE.
  if (out.out_of_memory()) return fail(error, VESK_NO_MEMORY);
  return set_error(error, VESK_TOO_LARGE, "the output would pass the limit of " + std::to_string(limit) + " bytes");
}

// The comparison is made in 64 unsigned bits, before the cast. A size_t with all 64 bits set,
// given to mean no limit, becomes the largest int64_t where a bare cast would make it -1.
std::int64_t clamped(std::size_t n) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

// A restore into memory, its head read once: the output's bound is the
// caller's limit, or else the header's unpacked size plus one longest match,
// which a last match may run past it. The body then goes on from the head.
class MemoryRestore {
 public:
  // The source must be set before the head is read. The head is copied out at once, so the caller
  // has it even when the body then fails. state_ keeps the address of in_, so an object of this
  // class must stay where it was made.
  MemoryRestore(const void* data, std::size_t size, vesk_head* head) : in_(bytes(data, size)) {
    state_.source = &in_;
    head_ = read_packed_head(state_);
    copy_head(head_, head);
  }
  // A limit other than 0 replaces the header's figure, even when it is larger. With a limit of 0
  // and a header that says 1000, the bound is 1000 + MAX_MATCH_LENGTH; a negative header size
  // counts as 0, which leaves the one match.
  std::int64_t bound(std::size_t limit) const {
    if (limit != 0) return clamped(limit);
    return std::max<std::int64_t>(head_.unpacked_size, 0) + static_cast<std::int64_t>(MAX_MATCH_LENGTH);
  }
  // Uses the same state the constructor read the head with, so decoding starts at the body's first
  // bit. That position is used up by the call: one object restores once.
  void into(Writer& out) {
    state_.target = &out;
    decode_body(state_, head_);
  }

 private:
  MemoryReader in_;
  UnpackState state_;
  PackedHead head_;
};

// The refusal of an options record whose size leaves out members of its
// first version (0 among them: a size never set), which would otherwise be
// taken for defaults unseen.
vesk_result options_too_small(vesk_error* error, std::size_t size, std::size_t first_version) {
  // Both sizes are named, so a caller who forgot to set size sees 0 and one built against other
  // headers sees the difference.
  return set_error(error, VESK_INVALID_ARGUMENT,
                   "the options' size is " + std::to_string(size) + ", less than the " + std::to_string(first_version) +
                       " of their first version");
}

// The first version of vesk_pack_options ends with memory_limit.
constexpr std::size_t PACK_OPTIONS_V1_SIZE = offsetof(vesk_pack_options, memory_limit) + sizeof(std::int64_t);

// The encoder's options from the caller's record (null: the defaults), or
// the refusal of a record the library cannot take. Throws StoredNameError
// for a refused name, before any input is read (a stream is spooled whole
// first).
vesk_result pack_options(const char* stored_name, const vesk_pack_options* given, PackOptions& options,
                         vesk_error* error) {
  check_stored_name(stored_name);
  options.stored_name = stored_name;
  options.threads = 1;  // a library takes no more processors than it is given
  if (given == nullptr) return VESK_OK;
  // The size is checked before any other member is read, because a shorter record may not hold
  // them.
  if (given->size < PACK_OPTIONS_V1_SIZE) return options_too_small(error, given->size, PACK_OPTIONS_V1_SIZE);
  if (given->level < 0 || given->level > 9) {
    return set_error(error, VESK_INVALID_ARGUMENT,
                     "the level is " + std::to_string(given->level) + "; levels are 1 to 9 (0: the default)");
  }
  if (given->threads < 0 || given->threads > MAX_THREAD_COUNT) {
    return set_error(error, VESK_INVALID_ARGUMENT,
                     "the thread count is " + std::to_string(given->threads) + "; it is 1 to " +
                         std::to_string(MAX_THREAD_COUNT) + " (0: 1)");
  }
  // 0 stands for not given in both members: the level then stays at the encoder's own default and
  // the thread count at the 1 set above.
  if (given->level != 0) options.level = given->level;
  if (given->threads != 0) options.threads = given->threads;
  // This comes after the thread count is settled, because whether a limit is enough depends on the
  // number of threads. A limit of 0 is not checked and is passed on as 0.
  if (given->memory_limit != 0) {
    const std::string problem = memory_limit_problem(given->memory_limit, options.threads);
    if (!problem.empty()) return set_error(error, VESK_INVALID_ARGUMENT, problem);
  }
  options.memory_limit = given->memory_limit;
  return VESK_OK;
}

// Runs body with the encoder's options once the caller's are taken, as
// guarded runs it.
template <typename Body>
vesk_result packing_with(const char* stored_name, const vesk_pack_options* given, vesk_error* error,
                         Body&& body) noexcept {
  // The name check throws, so it has to run inside guarded to become VESK_BAD_NAME. When
  // pack_options refuses the record it has already filled error, so its result is returned as it
  // is and body does not run.
  return guarded(error, [&] {
    PackOptions options;
    if (const vesk_result refused = pack_options(stored_name, given, options, error); refused != VESK_OK) {
      return refused;
    }
    return body(options);
  });
}

// Packs size bytes of in into the write callback.
vesk_result pack_to(Reader& in, std::int64_t size, const PackOptions& options, vesk_write_fn write, void* write_context,
                    int64_t* packed_size, vesk_error* error) {
  // The writer lives for this one call. *packed_size is set only after pack has returned; until
  // then it holds the 0 the entry point stored, which is what a failure leaves.
  capi::StreamWriter out(write, write_context);
  const PackResult result = pack(in, size, out, options);
  if (packed_size != nullptr) *packed_size = result.packed_size;
  return ok(error);
}

}  // namespace

extern "C" {

const char* vesk_version(void) { return VESK_VERSION_STRING; }

unsigned long vesk_version_number(void) { return VESK_VERSION_NUMBER; }

// The pointer returned is to a literal or to a string that lasts as long as the program, so
// callers neither free nor copy it. The language makes the local statics once even when several
// threads come here first.
const char* vesk_strerror(vesk_result code) {
  // Made once, read-only after: the decoder's one-line forms.
  static const auto line = [](const UnpackMessage& message) { return explained(message.code, unframed(message)); };
  // The strings are kept as statics because explained returns a new one: the c_str() of a
  // temporary would dangle as soon as this function returned.
  static const std::string read_past_end = line(MSG_READ_PAST_END);
  static const std::string read_error = line(MSG_READ_ERROR);
  static const std::string bad_tree = line(MSG_BAD_TREE);
  static const std::string tree_memory = line(MSG_TREE_MEMORY);
  static const std::string write_error = line(MSG_WRITE_ERROR);
  switch (code) {
    case VESK_OK: return "";
    // data() is handed out as a C string, so this constant and the next must view text that ends
    // in a NUL, as a literal does.
    case VESK_NOT_PACKED: return MSG_NOT_PACKED.data();
    case VESK_TOO_SHORT: return MSG_TOO_SHORT.data();
    case VESK_READ_PAST_END: return read_past_end.c_str();
    case VESK_READ_ERROR: return read_error.c_str();
    case VESK_BAD_TREE: return bad_tree.c_str();
    case VESK_TREE_MEMORY: return tree_memory.c_str();
    case VESK_WRITE_ERROR: return write_error.c_str();
    case VESK_TOO_LARGE: return "the output would pass the allowed size";
    case VESK_PACK_FAILED: return "packing failed";
    case VESK_INVALID_ARGUMENT: return "a required argument is null";
    case VESK_NO_MEMORY: return "out of memory";
    case VESK_INTERNAL: return "internal error";
    case VESK_BAD_NAME: return "the stored name is refused";
    case VESK_EXISTS: return "the target exists";
    case VESK_FILE_ERROR: return "a file could not be opened, created, written or named";
    case VESK_NOT_WHOLE: return "recovered in part: some bytes are unknown";
  }
  // A C caller can pass any integer as a code, so a value with no case still gets a text and not a
  // null pointer.
  return "unknown result";
}

// Takes back the buffers that vesk_restore, vesk_pack and the recover calls hand out. Those must
// therefore come from malloc or realloc, not from new. Null is allowed, as free does nothing with
// it.
void vesk_free(void* buffer) { std::free(buffer); }

// Runs the check that packing starts with, so a caller can try a name before preparing the input.
// A refusal is thrown as StoredNameError and guarded turns it into VESK_BAD_NAME with the reason.
vesk_result vesk_check_name(const char* name, vesk_error* error) {
  if (name == nullptr) return fail(error, VESK_INVALID_ARGUMENT);
  return guarded(error, [&] {
    check_stored_name(name);
    return ok(error);
  });
}

vesk_result vesk_name_to_utf8(const char* stored, unsigned code_page, char* out, size_t size, vesk_error* error) {
  if (out == nullptr) return fail(error, VESK_INVALID_ARGUMENT);
  if (size > 0) out[0] = '\0';  // what a failure leaves, a null stored's too
  if (stored == nullptr) return fail(error, VESK_INVALID_ARGUMENT);
  return guarded(error, [&] {
    if (!is_code_page(code_page)) {
      return set_error(error, VESK_INVALID_ARGUMENT,
                       "no table for code page " + std::to_string(code_page) + " (one of " + code_page_list() + ")");
    }
    const std::string text = to_utf8(stored, code_page);
    // Equal is already too small, since the NUL needs a byte of its own: a text of 12 bytes needs
    // a size of 13. Nothing is cut to fit; out stays the empty string set at the start, and a size
    // of 0 is always refused here.
    if (text.size() >= size) {
      return set_error(error, VESK_TOO_LARGE,
                       "the name takes " + std::to_string(text.size() + 1) + " bytes, more than the " +
                           std::to_string(size) + " given");
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return ok(error);
  });
}

vesk_result vesk_inspect(const void* data, size_t size, vesk_info* info, vesk_error* error) {
  // Null data with a size of 0 is an empty input and goes on to the inspector, which judges it
  // like any other. Unlike the report of vesk_test, info is required, being all this call
  // produces.
  if ((data == nullptr && size != 0) || info == nullptr) return fail(error, VESK_INVALID_ARGUMENT);
  if (!holds_a_member(*info)) return no_member(error);
  return guarded(error, [&] {
    MemoryReader in(bytes(data, size));
    const InfoReport report = inspect_packed(in, static_cast<std::int64_t>(size));
    // Filled only after inspect_packed has returned, and apart from the caller's record: when the
    // inspection throws, info is left as it was.
    vesk_info full{};
    copy_head({report.stored_name, report.version, report.unpacked_size}, &full.head);
    full.packed_size = report.packed_size;
    full.ratio = report.ratio;
    full.literal_tree = tree(report.literal_tree);
    full.length_tree = tree(report.length_tree);
    full.distance_tree = tree(report.distance_tree);
    deliver(full, info);
    return ok(error);
  });
}

vesk_result vesk_test(const void* data, size_t size, vesk_test_report* report, vesk_error* error) {
  if (data == nullptr && size != 0) return fail(error, VESK_INVALID_ARGUMENT);
  if (report != nullptr && !holds_a_member(*report)) return no_member(error);
  return guarded(error, [&] {
    MemoryReader in(bytes(data, size));
    const TestReport result = test_packed(in, static_cast<std::int64_t>(size));
    vesk_test_report full{};
    // A stream can fail before its header is read. head is then all zeros, and this flag tells
    // that from a header that was read.
    full.head_read = result.head.has_value() ? 1 : 0;
    if (result.head) copy_head(*result.head, &full.head);
    full.output_size = result.output_size;
    full.overshoot = result.overshoot;
    full.consumed_bits = result.consumed_bits;
    full.trailing_bytes = result.trailing_bytes;
    full.repeated_leaves = result.signs.repeated_leaves;
    full.padding_bits = result.signs.padding;
    full.suspect = result.warning.empty() ? 0 : 1;
    put_line(full.warning, result.warning);
    // Delivered before the result is looked at, so a stream that fails its test still has its
    // report: how far it got, what came out and the head if there was one. The failure comes back
    // as a value in result, not as an exception.
    deliver(full, report);
    if (result.ok) return ok(error);
    return decoder_failure(error, result_of(result.code), result.code, result.message);
  });
}

vesk_result vesk_restore(const void* data, size_t size, size_t limit, unsigned char** output, size_t* output_size,
                         vesk_head* head, vesk_error* error) {
  if ((data == nullptr && size != 0) || output == nullptr || output_size == nullptr) {
    return fail(error, VESK_INVALID_ARGUMENT);
  }
  *output = nullptr;
  *output_size = 0;
  return guarded(error, [&] {
    // Made inside guarded because the constructor reads the head and throws when it cannot.
    MemoryRestore restore(data, size, head);
    const std::int64_t bound = restore.bound(limit);
    BufferWriter out(bound);
    try {
      restore.into(out);
    } catch (const UnpackError&) {
      // A full or failed buffer reaches the decoder as a failed write and comes back as an
      // UnpackError like the rest. Only the writer knows why, so it is asked here; any other
      // failure goes on to guarded with its own code. *output is still null in both cases.
      if (out.over_limit() || out.out_of_memory()) return buffer_failure(error, out, bound);
      throw;
    }
    *output = out.release(*output_size);
    return ok(error);
  });
}

vesk_result vesk_restore_into(const void* data, size_t size, size_t limit, unsigned char* buffer, size_t capacity,
                              size_t* output_size, vesk_head* head, vesk_error* error) {
  if ((data == nullptr && size != 0) || output_size == nullptr) return fail(error, VESK_INVALID_ARGUMENT);
  *output_size = 0;
  return guarded(error, [&] {
    MemoryRestore restore(data, size, head);
    // The smaller of the two holds, and the message names it. With a header of 1000 bytes, no
    // limit and a capacity of 600, the bound is 600 and a longer output ends in VESK_TOO_LARGE.
    const std::int64_t bound = std::min(restore.bound(limit), clamped(capacity));
    BufferWriter out(buffer, bound);
    try {
      restore.into(out);
    } catch (const UnpackError&) {
      // The output goes straight into the caller's buffer, so after a failure its contents may
      // have changed already. *output_size stays 0 then, and the buffer's contents should be taken
      // as undefined.
      if (out.over_limit()) return buffer_failure(error, out, bound);
      throw;
    }
    *output_size = out.size();
    return ok(error);
  });
}

vesk_result vesk_restore_stream(vesk_read_fn read, void* read_context, vesk_write_fn write, void* write_context,
                                vesk_head* head, int64_t* output_size, vesk_error* error) {
  if (output_size != nullptr) *output_size = 0;
  if (read == nullptr) return fail(error, VESK_INVALID_ARGUMENT);
  // Both are made outside guarded so that they outlive a failure: the handler below asks in about
  // it, and the count is read from out at the end.
  capi::StreamReader in(read, read_context);
  capi::StreamWriter out(write, write_context);
  const vesk_result result = guarded(error, [&] {
    try {
      // head is filled once the whole stream has been decoded, so unlike vesk_restore a failure in
      // the body leaves it untouched. The handler gives the exception in flight to the reader, and
      // what failure_of returns is what guarded reports.
      copy_head(decode_packed(in, out).head, head);
    } catch (...) {
      std::rethrow_exception(in.failure_of(std::current_exception()));
    }
    return ok(error);
  });
  // Set after failure as well as success: the write callback has had these bytes by then, and the
  // caller may need to know how many to keep or discard.
  if (output_size != nullptr) *output_size = out.written();
  return result;
}

vesk_result vesk_reader_open(vesk_read_fn read, void* context, vesk_reader** reader, vesk_head* head,
                             vesk_error* error) {
  if (reader != nullptr) *reader = nullptr;
  if (read == nullptr || reader == nullptr) return fail(error, VESK_INVALID_ARGUMENT);
  // *reader is assigned only when the constructor has returned, so after a failure it is still
  // null and there is nothing to close. A bad magic, header or tree is reported by this call; a
  // failure in the body comes from vesk_reader_read.
  return guarded(error, [&] {
    *reader = new vesk_reader(read, context);
    copy_head((*reader)->head(), head);
    return ok(error);
  });
}

vesk_result vesk_reader_read(vesk_reader* reader, unsigned char* buffer, size_t size, size_t* got, vesk_error* error) {
  if (got != nullptr) *got = 0;
  // A null buffer is accepted with a size of 0. Such a read also gives a count of 0, so a count of
  // 0 means the end only when bytes were asked for.
  if (reader == nullptr || got == nullptr || (buffer == nullptr && size != 0)) {
    return fail(error, VESK_INVALID_ARGUMENT);
  }
  // The worker is the thread that makes output. If it waited here for more, nothing would be left
  // to produce it and the call would not return, so this is refused before read is entered.
  if (reader->on_worker()) {
    return set_error(error, VESK_INVALID_ARGUMENT, "vesk_reader_read was called from the handle's own read callback");
  }
  return guarded(error, [&] {
    *got = reader->read(buffer, size);
    return ok(error);
  });
}

void vesk_reader_close(vesk_reader* reader) {
  // From the handle's own read callback it is refused: releasing the handle
  // there, at once or once the worker ends, would free it under the owner,
  // who may be waiting in vesk_reader_read on it.
  if (reader != nullptr && reader->on_worker()) return;
  // Null does nothing. The handle is deleted as the type it was made as, which matters because
  // PullReader's destructor is not virtual. That destructor stops the worker, so this call may
  // wait for a read callback in progress.
  delete reader;
}

vesk_result vesk_pack(const void* data, size_t size, const char* stored_name, const vesk_pack_options* options,
                      unsigned char** output, size_t* output_size, vesk_error* error) {
  if ((data == nullptr && size != 0) || stored_name == nullptr || output == nullptr || output_size == nullptr) {
    return fail(error, VESK_INVALID_ARGUMENT);
  }
  *output = nullptr;
  *output_size = 0;
  return packing_with(stored_name, options, error, [&](const PackOptions& packing) {
    MemoryReader in(bytes(data, size));
    // There is no caller's limit on packing, so the bound is as high as it goes, and below only
    // memory running out is asked about. The packer reports the writer's failure as a PackError,
    // which would otherwise come back as VESK_PACK_FAILED.
    BufferWriter out(std::numeric_limits<std::int64_t>::max());
    try {
      pack(in, static_cast<std::int64_t>(size), out, packing);
    } catch (const PackError&) {
      if (out.out_of_memory()) return fail(error, VESK_NO_MEMORY);
      throw;
    }
    *output = out.release(*output_size);
    return ok(error);
  });
}

vesk_result vesk_pack_stream(vesk_read_at_fn read_at, void* read_context, int64_t size, const char* stored_name,
                             const vesk_pack_options* options, vesk_write_fn write, void* write_context,
                             int64_t* packed_size, vesk_error* error) {
  if (packed_size != nullptr) *packed_size = 0;
  if (read_at == nullptr || write == nullptr || stored_name == nullptr) return fail(error, VESK_INVALID_ARGUMENT);
  return packing_with(stored_name, options, error, [&](const PackOptions& packing) {
    // The packer goes back to earlier offsets, so this callback takes a position, unlike
    // vesk_read_fn. A source that can only be read forward belongs in vesk_pack_reader.
    capi::PositionedReader in(read_at, read_context);
    return pack_to(in, size, packing, write, write_context, packed_size, error);
  });
}

vesk_result vesk_pack_reader(vesk_read_fn read, void* read_context, const char* stored_name,
                             const vesk_pack_options* options, vesk_write_fn write, void* write_context,
                             int64_t* packed_size, vesk_error* error) {
  if (packed_size != nullptr) *packed_size = 0;
  if (read == nullptr || write == nullptr || stored_name == nullptr) return fail(error, VESK_INVALID_ARGUMENT);
  return packing_with(stored_name, options, error, [&](const PackOptions& packing) {
    // The packer reads at offsets, more than once: the stream is taken whole
    // first, as vesk takes standard input.
    host::Spool spool;
    const auto filled = spool.fill(
        [&](std::uint8_t* buffer, std::size_t count) -> std::int64_t {
          const std::int64_t n = read(read_context, buffer, count);
          // A count above what was asked for is treated as a failed read: a callback that answers
          // 5000 for a buffer of 4096 gives -1. Taking it at its word would spool bytes beyond the
          // buffer.
          return n < 0 || n > static_cast<std::int64_t>(count) ? -1 : n;
        },
        MAX_UNPACKED_SIZE);
    switch (filled) {
      case host::Spool::Fill::complete: break;
      case host::Spool::Fill::read_failed: return set_error(error, VESK_READ_ERROR, INPUT_UNREADABLE);
      case host::Spool::Fill::over_limit:
        return set_error(
            error, VESK_TOO_LARGE,
            "the input holds more than " + std::to_string(MAX_UNPACKED_SIZE) + " bytes, the most a packed file holds");
      // The error number is the one the spool kept from its own failed write. Reading errno here
      // could give the value of a later call, such as one made while this message is put together.
      case host::Spool::Fill::write_failed:
        return set_error(error, VESK_PACK_FAILED,
                         "cannot spool the input to a temporary file in " + host::temporary_directory() + ": " +
                             std::strerror(spool.write_errno()));
    }
    // The size is known only now that the stream has ended, and the packer needs it from the
    // start. The spool is itself the Reader and must stay alive until pack_to returns.
    return pack_to(spool, spool.size(), packing, write, write_context, packed_size, error);
  });
}

}  // extern "C"

// Recovering ------------------------------------------------------------------

namespace {

// The first version of vesk_recover_options ends with memory_limit.
constexpr std::size_t RECOVER_OPTIONS_V1_SIZE = offsetof(vesk_recover_options, memory_limit) + sizeof(std::int64_t);
// Bits outside this mask are refused, so a caller using a newer flag learns that it was not
// followed. A new flag has to be added here before it can be used.
constexpr unsigned RECOVER_FLAGS = VESK_RECOVER_NO_ZERO_RUNS | VESK_RECOVER_END_UNKNOWN;

// The engine's options from the caller's record (null: the defaults), or
// why they cannot be taken.
std::string recover_options(const vesk_recover_options* given, RecoverOptions& options) {
  // An empty string means the options were taken. On a refusal options may be partly filled with
  // ranges, so callers drop it.
  options = {};
  if (given == nullptr) return {};
  if (given->size < RECOVER_OPTIONS_V1_SIZE) {
    return "the recovery options' size is " + std::to_string(given->size) + ", less than the " +
           std::to_string(RECOVER_OPTIONS_V1_SIZE) + " of their first version";
  }
  // Cleared before the copy, so members beyond the caller's size read as 0 or null, which below
  // mean the defaults.
  vesk_recover_options record{};
  take(*given, record);
  // Checked at full width, before the narrowing to a byte further down, where 256 would turn into
  // 0.
  if (record.fill > 255) return "the fill byte is " + std::to_string(record.fill) + "; it is 0 to 255";
  if ((record.flags & ~RECOVER_FLAGS) != 0) return "unknown flags in vesk_recover_options";
  if (record.bad == nullptr && record.bad_count != 0) return "bad is null, bad_count is not 0";
  if (record.memory_limit < 0) return "the memory limit is negative";
  for (std::size_t i = 0; i < record.bad_count; ++i) {
    const vesk_range& range = record.bad[i];
    // Ranges are half open: [4, 10) is 6 bytes and [4, 4) is accepted as empty, while [10, 4) is
    // refused. Order and overlap between ranges are not checked here; they are passed on as given.
    if (range.begin < 0 || range.end < range.begin) {
      return "bad range " + std::to_string(i) + " is [" + std::to_string(range.begin) + ", " +
             std::to_string(range.end) + "): begin must be 0 or more, end no less than begin";
    }
    options.bad.push_back({range.begin, range.end});
  }
  options.fill = static_cast<std::uint8_t>(record.fill);
  // The C flags switch things off while the engine's options say what is on, so both tests are
  // inverted. With flags of 0, zero runs are looked for and the end is taken as known.
  options.find_zero_runs = (record.flags & VESK_RECOVER_NO_ZERO_RUNS) == 0;
  options.end_known = (record.flags & VESK_RECOVER_END_UNKNOWN) == 0;
  if (record.memory_limit != 0) options.memory_limit = record.memory_limit;
  return {};
}

vesk_byte_state byte_state(ByteState state) {
  switch (state) {
    case ByteState::recovered: return VESK_BYTES_RECOVERED;
    case ByteState::unknown: return VESK_BYTES_UNKNOWN;
    case ByteState::unverified: return VESK_BYTES_UNVERIFIED;
  }
  // A state with no counterpart is told as unknown, so that no byte is claimed as recovered
  // without grounds.
  return VESK_BYTES_UNKNOWN;
}

vesk_found_by found_by(FoundBy found) {
  switch (found) {
    case FoundBy::map: return VESK_FOUND_BY_MAP;
    case FoundBy::zero_run: return VESK_FOUND_BY_ZERO_RUN;
    case FoundBy::failure: return VESK_FOUND_BY_FAILURE;
  }
  return VESK_FOUND_BY_FAILURE;
}

std::vector<vesk_state_range> state_ranges(const std::vector<StateRange>& map) {
  std::vector<vesk_state_range> ranges;
  ranges.reserve(map.size());
  for (const StateRange& range : map) ranges.push_back({range.begin, range.end, byte_state(range.state)});
  return ranges;
}

// The recovery as the C record tells it, to the caller's callback.
void hand_over(const Recovery& recovery, vesk_recovery_fn done, void* context) {
  if (done == nullptr) return;
  // The record passed to done points into this vector and the others below, and into recovery
  // itself. They live until done has returned and no longer, so a callback that wants to keep any
  // of it must copy it.
  const std::vector<vesk_state_range> map = state_ranges(recovery.map);
  std::vector<vesk_damage> damage;
  for (const DamageRegion& region : recovery.damage) {
    damage.push_back({{region.bytes.begin, region.bytes.end}, found_by(region.found)});
  }
  // Holds the ranges that each entry of fragments points to, one map per fragment at the same
  // index. It has to outlive the call to done, as fragments copies only the pointers.
  std::vector<std::vector<vesk_state_range>> fragment_maps;
  std::vector<vesk_fragment> fragments;
  for (const Fragment& fragment : recovery.fragments) fragment_maps.push_back(state_ranges(fragment.map));
  for (std::size_t i = 0; i < recovery.fragments.size(); ++i) {
    const Fragment& fragment = recovery.fragments[i];
    fragments.push_back({fragment.bytes.data(),
                         fragment.bytes.size(),
                         fragment_maps[i].data(),
                         fragment_maps[i].size(),
                         fragment.earliest_start,
                         fragment.latest_start,
                         {fragment.packed.begin, fragment.packed.end}});
  }
  vesk_recovery record{};
  // Here the library is the one to set size: it tells the callback how much of the record this
  // build fills in.
  record.size = sizeof record;
  copy_head(recovery.head, &record.head);
  record.whole = recovery.plain() ? 1 : 0;
  record.output_size = recovery.size;
  record.recovered = recovery.recovered;
  record.unknown = recovery.unknown;
  record.unverified = recovery.unverified;
  record.packed_end = recovery.packed_end;
  record.map = map.data();
  record.map_count = map.size();
  record.damage = damage.data();
  record.damage_count = damage.size();
  record.fragments = fragments.data();
  record.fragment_count = fragments.size();
  done(context, &record);
}

// A recovery of size bytes of in into a new buffer, told to done.
vesk_result recover_to_buffer(Reader& in, std::int64_t size, const vesk_recover_options* given, unsigned char** output,
                              size_t* output_size, vesk_recovery_fn done, void* context, vesk_error* error) {
  RecoverOptions options;
  if (const std::string problem = recover_options(given, options); !problem.empty()) {
    return set_error(error, VESK_INVALID_ARGUMENT, problem);
  }
  // The output is held too: a header that claims far more than the bits
  // can give would otherwise have its fill allocated whatever the limit.
  BufferWriter out(options.memory_limit);
  Recovery recovery;
  try {
    recovery = recover_packed(in, size, out, options);
  } catch (const UnpackError& e) {
    // As in vesk_restore, the writer is asked first whether its limit or memory stopped the
    // decoder. These handlers stand here and not in guarded because they need out and the limit in
    // use.
    if (out.over_limit() || out.out_of_memory()) return buffer_failure(error, out, options.memory_limit);
    return decoder_failure(error, result_of(e.code()), e.code(), e.what());
  } catch (const RecoverError& e) {
    return set_error(error, VESK_TOO_LARGE, e.what());
  }
  // A local count, because release needs somewhere to store it while output_size may be null.
  std::size_t got = 0;
  *output = out.release(got);
  if (output_size != nullptr) *output_size = got;
  // Called once the output has been handed to the caller, so *output and *output_size are already
  // set when done runs.
  hand_over(recovery, done, context);
  // Both results from here on come with a buffer: after VESK_NOT_WHOLE the caller has *output to
  // use and to give to vesk_free, just as after VESK_OK.
  if (recovery.plain()) return ok(error);
  return set_error(error, VESK_NOT_WHOLE, recovered_text(recovery));
}

}  // namespace

extern "C" {

vesk_result vesk_recover(const void* data, size_t size, const vesk_recover_options* options, unsigned char** output,
                         size_t* output_size, vesk_recovery_fn done, void* done_context, vesk_error* error) {
  // Cleared before the arguments are checked, so that a refused call also leaves null and 0
  // behind.
  if (output != nullptr) *output = nullptr;
  if (output_size != nullptr) *output_size = 0;
  if (output == nullptr || (data == nullptr && size != 0)) return fail(error, VESK_INVALID_ARGUMENT);
  return guarded(error, [&] {
    MemoryReader in(bytes(data, size));
    return recover_to_buffer(in, clamped(size), options, output, output_size, done, done_context, error);
  });
}

vesk_result vesk_recover_at(vesk_read_at_fn read_at, void* read_context, int64_t size,
                            const vesk_recover_options* options, unsigned char** output, size_t* output_size,
                            vesk_recovery_fn done, void* done_context, vesk_error* error) {
  if (output != nullptr) *output = nullptr;
  if (output_size != nullptr) *output_size = 0;
  // The size comes as a signed number here and is the only word on where the input ends, so a
  // negative one is refused. done may be null: the recovery is then told by the result and its
  // message alone.
  if (output == nullptr || read_at == nullptr || size < 0) return fail(error, VESK_INVALID_ARGUMENT);
  return guarded(error, [&] {
    capi::PositionedReader in(read_at, read_context);
    return recover_to_buffer(in, size, options, output, output_size, done, done_context, error);
  });
}

}  // extern "C"

// Restoring to disk ----------------------------------------------------------

namespace {

constexpr unsigned UNPACK_FLAGS = VESK_UNPACK_FORCE | VESK_UNPACK_SKIP_EXISTING | VESK_UNPACK_RENAME |
                                  VESK_UNPACK_SALVAGE | VESK_UNPACK_RAW_NAME | VESK_UNPACK_LOWER | VESK_UNPACK_RECOVER;

// The first version of vesk_unpack_options ends with code_page.
constexpr std::size_t UNPACK_OPTIONS_V1_SIZE = offsetof(vesk_unpack_options, code_page) + sizeof(unsigned);

// The options as the caller's record holds them (null: the defaults), or
// the refusal of a size that leaves out the first version's members (0 among
// them: a size never set), whose flags would otherwise be dropped unseen.
vesk_result unpack_options(const vesk_unpack_options* given, vesk_unpack_options& options, vesk_error* error) {
  options = {};
  if (given == nullptr) return VESK_OK;
  if (given->size < UNPACK_OPTIONS_V1_SIZE) return options_too_small(error, given->size, UNPACK_OPTIONS_V1_SIZE);
  // The members are copied, but recover still points to the caller's record, which must stay valid
  // until the call ends.
  take(*given, options);
  return VESK_OK;
}

// Why the options cannot be followed; empty when they can.
std::string unpack_options_problem(const vesk_unpack_options& options) {
  if ((options.flags & ~UNPACK_FLAGS) != 0) return "unknown flags in vesk_unpack_options";
  // Taking away the lowest set bit leaves something only when two or more are set. With bits 1 and
  // 4 the value is 5, and 5 & 4 is 4: refused. With 4 alone, 4 & 3 is 0, and no flag gives 0 as
  // well. This needs each flag to be a single bit.
  const unsigned existing = options.flags & (VESK_UNPACK_FORCE | VESK_UNPACK_SKIP_EXISTING | VESK_UNPACK_RENAME);
  if ((existing & (existing - 1)) != 0) return "VESK_UNPACK_FORCE, _SKIP_EXISTING and _RENAME exclude each other";
  if ((options.flags & VESK_UNPACK_RAW_NAME) != 0 && options.code_page != 0) {
    return "VESK_UNPACK_RAW_NAME keeps the stored bytes: no code page reads them";
  }
  if (options.code_page != 0 && !is_code_page(options.code_page)) {
    return "no table for code page " + std::to_string(options.code_page) + " (one of " + code_page_list() + ")";
  }
  // Refused and not ignored, as a caller who filled in the record expects a recovery that would
  // not take place.
  if (options.recover != nullptr && (options.flags & VESK_UNPACK_RECOVER) == 0) {
    return "recovery options without VESK_UNPACK_RECOVER";
  }
  // The size is tested before flags is read, since a shorter record may not hold it. Such a record
  // passes here and is refused by recover_options, which vesk_unpack_file calls next.
  if (options.recover != nullptr && options.recover->size >= RECOVER_OPTIONS_V1_SIZE &&
      (options.recover->flags & VESK_RECOVER_END_UNKNOWN) != 0) {
    return "VESK_RECOVER_END_UNKNOWN is not for a file on disk, whose stream ends where the file does";
  }
  return {};
}

// Throws nothing; recovering: the options recover_options checked.
FolderRestore folder_restore(const vesk_unpack_options& options, const RecoverOptions& recovering,
                             const char* packed_path, const char* folder) {
  FolderRestore request;
  const auto has = [&](unsigned flag) { return (options.flags & flag) != 0; };
  request.form = {options.code_page != 0 ? options.code_page : DEFAULT_CODE_PAGE, has(VESK_UNPACK_RAW_NAME),
                  has(VESK_UNPACK_LOWER)};
  // At most one of the three flags is set by now, so the order of the tests does not matter.
  // VESK_UNPACK_RENAME keeps the rule at fail and is carried by request.rename instead.
  request.rules.if_exists = has(VESK_UNPACK_FORCE)           ? IfExists::replace
                            : has(VESK_UNPACK_SKIP_EXISTING) ? IfExists::skip
                                                             : IfExists::fail;
  request.rules.salvage = has(VESK_UNPACK_SALVAGE);
  request.rename = has(VESK_UNPACK_RENAME);
  // rules.recover stays empty without the flag, and being filled is what asks for a recovery.
  // command puts the call and its two paths into words, each passed through shown.
  if (has(VESK_UNPACK_RECOVER)) {
    RecoverRules& recover = request.rules.recover.emplace();
    recover.options = recovering;
    recover.command = "vesk_unpack_file " + shown(packed_path) + " " + shown(folder);
  }
  return request;
}

vesk_unpacked unpacked_of(const RestoredFile& done) {
  // A new name is told only for a file written whole; one recovered or kept in part under another
  // name is still reported as recovered or partial. For exists and damaged the call left no file
  // of its own, hence the value after the switch.
  switch (done.restored.kind) {
    case Restored::Kind::written: return done.renamed ? VESK_UNPACKED_RENAMED : VESK_UNPACKED_WRITTEN;
    case Restored::Kind::skipped: return VESK_UNPACKED_SKIPPED;
    case Restored::Kind::partial: return VESK_UNPACKED_PARTIAL;
    case Restored::Kind::recovered: return VESK_UNPACKED_RECOVERED;
    case Restored::Kind::exists:
    case Restored::Kind::damaged: break;
  }
  return VESK_UNPACKED_NOTHING;
}

}  // namespace

extern "C" vesk_result vesk_unpack_file(const char* packed_path, const char* folder, const vesk_unpack_options* options,
                                        char* written, size_t written_size, vesk_unpacked* outcome, vesk_error* error) {
  // Set before any check, so that whichever way the call fails the caller finds nothing written
  // and an empty path, not values from an earlier call.
  if (outcome != nullptr) *outcome = VESK_UNPACKED_NOTHING;
  if (written != nullptr && written_size > 0) written[0] = '\0';
  if (packed_path == nullptr || folder == nullptr || (written == nullptr && written_size != 0)) {
    return fail(error, VESK_INVALID_ARGUMENT);
  }
  return guarded(error, [&] {
    vesk_unpack_options given;
    if (const vesk_result refused = unpack_options(options, given, error); refused != VESK_OK) return refused;
    if (const std::string problem = unpack_options_problem(given); !problem.empty()) {
      return set_error(error, VESK_INVALID_ARGUMENT, problem);
    }
    RecoverOptions checked;
    // Checked before any file is touched. A null recover with the flag set is fine and gives the
    // default options; without the flag checked stays at its defaults and folder_restore does not
    // use it.
    if ((given.flags & VESK_UNPACK_RECOVER) != 0) {
      if (const std::string problem = recover_options(given.recover, checked); !problem.empty()) {
        return set_error(error, VESK_INVALID_ARGUMENT, problem);
      }
    }
    // Checked first: a file written whose path cannot be told would be lost to the caller.
    if (written != nullptr && written_size < std::strlen(folder) + VESK_UNPACK_PATH_ROOM) {
      // The space asked for is the folder's length plus a fixed room for the rest of the path. It
      // depends on the arguments alone, so the call is refused for the same reason whatever name
      // the packed file stores.
      return set_error(error, VESK_INVALID_ARGUMENT,
                       "written holds " + std::to_string(written_size) + " bytes; the path may need " +
                           std::to_string(std::strlen(folder) + VESK_UNPACK_PATH_ROOM));
    }
    const auto tell = [&](const RestoredFile& done) {
      if (outcome != nullptr) *outcome = unpacked_of(done);
      // For exists the path told is that of the file in the way. For damaged there is no file to
      // name, so written stays empty.
      if (written != nullptr && done.restored.kind != Restored::Kind::damaged) {
        const std::string& path = done.restored.shown;
        // written_size is at least 1 here: the check above has refused anything smaller than the
        // room needed, so the subtraction cannot wrap.
        const std::size_t n = std::min(path.size(), written_size - 1);
        std::memcpy(written, path.data(), n);
        written[n] = '\0';
      }
    };
    try {
      const RestoredFile done =
          restore_packed_file(packed_path, folder, folder_restore(given, checked, packed_path, folder));
      switch (done.restored.kind) {
        case Restored::Kind::written:
        case Restored::Kind::skipped: tell(done); return ok(error);
        case Restored::Kind::exists:
          tell(done);
          // The same result as for a name taken while the file was being made, which arrives below
          // as a Failure with EEXIST. A caller tests for VESK_EXISTS in either case.
          return set_error(error, VESK_EXISTS, Failure::about(done.restored.taken, "exists; not replaced").what());
        case Restored::Kind::recovered:
          tell(done);
          // The target is there; what could not be written beside it is said after the share.
          return set_error(error, VESK_NOT_WHOLE,
                           recovered_text(done.restored.recovery.value()) +
                               (done.restored.beside_failure ? "; " + std::string(done.restored.beside_failure->what())
                                                             : std::string()));
        case Restored::Kind::partial:
        case Restored::Kind::damaged: break;
      }
      // Salvaged: the decoder's failure still, what was kept told besides,
      // or why what was decoded could not be kept.
      tell(done);
      // The decoder's failure is returned as a value, since a part of the output may have been
      // kept. One that is thrown as UnpackError instead is not caught below and gets its result
      // from guarded.
      const UnpackError& damage = done.restored.damage.value();
      const auto& kept = done.restored.keep_failure;
      return decoder_failure(error, result_of(damage.code()), damage.code(), damage.what(),
                             kept ? "; the part decoded not kept: " + std::string(kept->what()) : std::string());
    } catch (const NameRefused& refused) {
      return set_error(error, VESK_BAD_NAME, refused.what());
    } catch (const RecoverError& e) {
      return set_error(error, VESK_TOO_LARGE, e.what());
    } catch (const Failure& failure) {
      // A name taken after the check, as the file was named.
      return set_error(error, failure.system_error() == EEXIST ? VESK_EXISTS : VESK_FILE_ERROR, failure.what());
    }
  });
}

// Scanning -------------------------------------------------------------------

namespace {

vesk_find_status find_status(FindStatus status) {
  switch (status) {
    case FindStatus::whole: return VESK_FIND_WHOLE;
    case FindStatus::suspect: return VESK_FIND_SUSPECT;
    case FindStatus::damaged: break;
  }
  // Also the answer for a status with no counterpart: it is then counted against the find, not for
  // it.
  return VESK_FIND_DAMAGED;
}

// Hands each find to the caller as a vesk_find, with the span that holds
// it in the bytes it was found in, and counts what it handed on.
class FindHandOver {
 public:
  FindHandOver(std::int64_t size, vesk_find_fn found, void* context) : size_(size), found_(found), context_(context) {}

  bool operator()(const Find& find) {
    // The bytes its offset counts in: those scanned, those its container
    // restores, or the same as its container's.
    std::int64_t extent = size_;
    // Say 10000 bytes are scanned and find 0 restores to 50000. A find inside its output counts
    // offsets in those 50000, while one inside its packed bytes shares find 0's own extent, 10000.
    // A container must have been handed on before its contents; an index not yet known falls back
    // to the bytes scanned.
    if (find.container && *find.container < extents_.size()) {
      extent = find.in_restored ? output_sizes_[*find.container] : extents_[*find.container];
    }
    // Both lists grow by one for each find, before any return, so that index i is find i. Later
    // finds name their container by that index, and skipping one would shift all that follow.
    extents_.push_back(extent);
    output_sizes_.push_back(find.output_size);
    ++counted_.found;
    if (find.status == FindStatus::damaged) ++counted_.damaged;
    if (find.status == FindStatus::suspect) ++counted_.suspect;
    if (found_ == nullptr) return true;
    vesk_find record{};
    record.size = sizeof record;
    record.offset = find.offset;
    record.packed_length = find.packed_length;
    // Not below 0, for an offset past the extent.
    const std::int64_t rest = std::max<std::int64_t>(extent - find.offset, 0);
    // With an extent of 10000 and an offset of 9000, rest is 1000. A known packed length of 300
    // gives a span of 300 and one of 1500 is cut to 1000; when the end is not known the span is
    // the whole rest.
    record.span_length = find.end_known ? std::min(find.packed_length, rest) : rest;
    record.end_known = find.end_known ? 1 : 0;
    copy_head(find.head, &record.head);
    record.status = find_status(find.status);
    record.code = find.code ? result_of(*find.code) : VESK_OK;
    record.output_size = find.output_size;
    put_line(record.message, find.code ? explained(*find.code, unframed(find.message)) : find.message);
    // -1 marks a find in the scanned bytes themselves, since 0 is the index of the first find.
    record.container = find.container ? static_cast<std::int64_t>(*find.container) : -1;
    record.in_restored = find.in_restored ? 1 : 0;
    record.depth = find.depth;
    // A callback that returns anything but 0 asks for the scan to stop, which the scanner is told
    // by false. That find has been counted already, so the counts include it.
    return found_(context_, &record) == 0;
  }

  // The finds handed on, for a scan that failed before its summary.
  const ScanSummary& counted() const { return counted_; }

 private:
  std::int64_t size_;
  // May be null: the finds are then counted and their extents kept, but no record is made.
  vesk_find_fn found_;
  void* context_;
  // For each find, the length of the bytes its offset counts in; read when a later find lies in
  // the same bytes.
  std::vector<std::int64_t> extents_;
  // For each find, the length of its restored output, which is the extent of the finds made inside
  // that output.
  std::vector<std::int64_t> output_sizes_;
  ScanSummary counted_;
};

void copy_summary(const ScanSummary& from, vesk_scan_summary* to) {
  vesk_scan_summary full{};
  full.found = static_cast<std::int64_t>(from.found);
  full.damaged = static_cast<std::int64_t>(from.damaged);
  full.suspect = static_cast<std::int64_t>(from.suspect);
  full.rejected = from.rejected;
  full.scanned = from.scanned;
  deliver(full, to);
}

// The first version of vesk_scan_options ends with depth.
constexpr std::size_t SCAN_OPTIONS_V1_SIZE = offsetof(vesk_scan_options, depth) + sizeof(unsigned);

vesk_result scan_with(Reader& in, std::int64_t size, const vesk_scan_options* given, vesk_find_fn found, void* context,
                      vesk_scan_summary* summary, vesk_error* error) {
  if (summary != nullptr && !holds_a_member(*summary)) return no_member(error);
  vesk_scan_options options{};
  if (given != nullptr) {
    if (given->size < SCAN_OPTIONS_V1_SIZE) return options_too_small(error, given->size, SCAN_OPTIONS_V1_SIZE);
    take(*given, options);
  }
  // Refused and not lowered to the maximum, so that a caller does not take a shallower scan for
  // the one asked for.
  if (options.depth > VESK_SCAN_MAX_DEPTH) {
    return set_error(
        error, VESK_INVALID_ARGUMENT,
        "the depth is " + std::to_string(options.depth) + "; it is at most " + std::to_string(VESK_SCAN_MAX_DEPTH));
  }
  // Zeroed once the arguments are accepted, so a failure other than a read error leaves zeros and
  // not an earlier scan's counts. A refused argument leaves the summary as it was.
  copy_summary({}, summary);
  return guarded(error, [&] {
    FindHandOver hand_over(size, found, context);
    try {
      // Passed by reference because the handler below reads the counts from this object: a copy
      // taken by the scanner would leave it at zero.
      copy_summary(scan_packed(in, size, {.depth = options.depth}, std::ref(hand_over)), summary);
    } catch (const ScanReadError& failure) {
      // The finds the callback has already seen stay counted, so the summary agrees with what the
      // caller was given before the read failed.
      copy_summary(hand_over.counted(), summary);
      // A negative offset marks a failure with no place in the input: it was the temporary file
      // for restored bytes that failed. The result differs accordingly, so the caller does not
      // blame the source.
      if (failure.offset() < 0) {
        return set_error(error, VESK_FILE_ERROR,
                         "cannot keep a find's restored bytes in a temporary file in " + host::temporary_directory() +
                             ": " + failure.what());
      }
      return set_error(error, VESK_READ_ERROR,
                       "cannot read the input at offset " + std::to_string(failure.offset()) + ": " + failure.what());
    }
    return ok(error);
  });
}

}  // namespace

extern "C" vesk_result vesk_scan(const void* data, size_t size, const vesk_scan_options* options, vesk_find_fn found,
                                 void* context, vesk_scan_summary* summary, vesk_error* error) {
  if (data == nullptr && size != 0) return fail(error, VESK_INVALID_ARGUMENT);
  MemoryReader in(bytes(data, size));
  // found and summary may both be null here as in vesk_scan_stream; the scan then tells its result
  // alone.
  return scan_with(in, clamped(size), options, found, context, summary, error);
}

extern "C" vesk_result vesk_scan_stream(vesk_read_at_fn read_at, void* read_context, int64_t size,
                                        const vesk_scan_options* options, vesk_find_fn found, void* context,
                                        vesk_scan_summary* summary, vesk_error* error) {
  if (read_at == nullptr || size < 0) return fail(error, VESK_INVALID_ARGUMENT);
  capi::PositionedReader in(read_at, read_context);
  return scan_with(in, size, options, found, context, summary, error);
}
