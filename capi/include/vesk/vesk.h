/* The packed-file library: restore, inspect, test and pack packed files.
 *
 * C99, usable from C++ and through any foreign-function interface: plain
 * structs of fixed layout, no macros needed to call it.
 *
 * Every call is self-contained: the library keeps no global state, so
 * separate calls may run on separate threads at once. No function prints,
 * exits, or lets a C++ exception escape; each returns a vesk_result, and
 * when given a vesk_error it fills that with the code and its message.
 *
 * ABI: the shared library's SONAME is libvesk.so.1 (vesk.dll on Windows).
 * The number after ".so." changes only when this C interface changes
 * incompatibly (a function or a struct member removed, reordered or retyped);
 * additions keep it. 1.2.0 is the library's first release: its interface was
 * reshaped before it (growable records, the two message fields) under the
 * same number, since no program was built against an earlier one. The
 * library's own version (VESK_VERSION_* below, vesk_version at run time)
 * follows the programs' version and says nothing about compatibility.
 *
 * Growable records: vesk_error, vesk_info and vesk_test_report begin with
 * size_t size, which the caller sets to sizeof the record before the call
 * (in C99: vesk_info info = {.size = sizeof info};). The library writes only the
 * members that lie wholly inside size, so a program built against an older,
 * smaller record keeps working with a newer library, and one built against a
 * newer, larger record with an older library (the members the library does
 * not know are left as they were). A size that holds no member (0: a size
 * never set) makes vesk_info and vesk_test_report fail the call with
 * VESK_INVALID_ARGUMENT, nothing written; a vesk_error with such a size is
 * left alone, and the result returned still tells what happened. vesk_head
 * and vesk_tree_info mirror the file format's fixed header and stay as they
 * are, without a size.
 *
 * Static linking: libvesk.a is written in C++, so a C program linking it
 * needs the C++ run-time as well: `pkg-config --static --libs vesk` gives
 * it (-lstdc++ -lm), and CMake's vesk::vesk_static brings it along.
 */
#ifndef VESK_VESK_H
#define VESK_VESK_H

#include <stddef.h>
#include <stdint.h>

/* VESK_VERSION_MAJOR, _MINOR, _PATCH, VESK_VERSION_NUMBER (major * 10000 +
 * minor * 100 + patch: 10200 for 1.2.0) and VESK_VERSION_STRING ("1.2.0"):
 * the version of this header. vesk_version and vesk_version_number give the
 * loaded library's. */
#include <vesk/version.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* Only the build of the library itself exports; a program calls through the
 * import library, which needs no mark. */
#if defined(VESK_BUILDING_LIBRARY)
#define VESK_API __declspec(dllexport)
#else
#define VESK_API
#endif
#elif defined(__GNUC__)
#define VESK_API __attribute__((visibility("default")))
#else
#define VESK_API
#endif

/* The outcome of a call. The texts quoted below are the unpacker's own, byte
 * for byte (framed by "\r\n"): vesk_error's unpacker_text. */
typedef enum vesk_result
#ifdef __cplusplus
    : int /* so that any value a C caller passes is one of the type */
#endif
{ VESK_OK = 0,
  VESK_NOT_PACKED = 1,        /* "not a packed file": the magic is missing */
  VESK_TOO_SHORT = 2,         /* "too short to be a packed file" */
  VESK_READ_PAST_END = 3,     /* "\r\nRead Past end of Read Buffer\r\n": the stream ends early */
  VESK_READ_ERROR = 4,        /* "\r\nError Reading Source File\r\n": a read failed or found nothing */
  VESK_BAD_TREE = 5,          /* "\r\nInvalid Shannon - Fano Tree\r\n" */
  VESK_TREE_MEMORY = 6,       /* "\r\nUnable to allocate memory for data trees\r\n" */
  VESK_WRITE_ERROR = 7,       /* "\r\nError Writing Target File\r\n": the write callback failed */
  VESK_TOO_LARGE = 8,         /* the output would pass the limit the caller allows */
  VESK_PACK_FAILED = 9,       /* packing refused or failed; the message says why */
  VESK_INVALID_ARGUMENT = 10, /* a required pointer null, a code page without a table, an option out of range */
  VESK_NO_MEMORY = 11,        /* the library could not allocate what it needs */
  VESK_INTERNAL = 12,         /* an unexpected failure inside the library */
  VESK_BAD_NAME = 13,         /* a stored name refused (vesk_check_name); the message says why */
  VESK_EXISTS = 14,           /* the target exists and may not be replaced */
  VESK_FILE_ERROR = 15,       /* opening, creating, writing or naming a file failed; the message says why */
  VESK_NOT_WHOLE = 16         /* recovered in part: some bytes are unknown ("recovered 1,043,212 of ...") */
} vesk_result;

#define VESK_MESSAGE_SIZE 256

/* Filled by every call that takes one (it may be null; its size set by the
 * caller, see above): the code returned, and its texts, NUL-terminated.
 * message is one line for a person to read: no line break and no control
 * byte (bytes of a name are escaped as \xHH, a backslash doubled, as the
 * tool shows names); for a decoder failure it says what the decoder saw, its
 * own words in brackets ("the stream ends before the unpacked size was
 * reached (Read Past end of Read Buffer)"); "" for VESK_OK. unpacker_text is,
 * for decoder failures only (VESK_READ_PAST_END, VESK_READ_ERROR,
 * VESK_BAD_TREE, VESK_TREE_MEMORY, VESK_WRITE_ERROR), the unpacker's exact
 * text with its line ends ("\r\nRead Past end of Read Buffer\r\n"), else "".
 * A text longer than its field is cut at VESK_MESSAGE_SIZE - 1 bytes, a
 * message never inside a UTF-8 character. */
typedef struct vesk_error {
  size_t size;
  vesk_result code;
  char message[VESK_MESSAGE_SIZE];
  char unpacker_text[VESK_MESSAGE_SIZE];
} vesk_error;

/* The loaded library's version, e.g. "1.2.0"; a static string. */
VESK_API const char *vesk_version(void);

/* The loaded library's version as VESK_VERSION_NUMBER gives the header's
 * (10200 for 1.2.0), for a program to compare the two. */
VESK_API unsigned long vesk_version_number(void);

/* The one-line message of a code, as vesk_error's message gives it when
 * there is nothing more to say; "" for VESK_OK, "unknown result" for a value
 * outside the enum. A static string. */
VESK_API const char *vesk_strerror(vesk_result code);

/* Releases a buffer returned by vesk_restore or vesk_pack. Null is ignored. */
VESK_API void vesk_free(void *buffer);

/* VESK_OK when name (NUL-terminated; DOS text) may be stored in a packed
 * file and restored under it in a folder of the caller's choosing, else
 * VESK_BAD_NAME with the reason in error's message (the name shown with
 * every byte but printable ASCII as \xHH, a backslash as \\). Refused, as
 * vesk_pack and the tools refuse them: an empty name; one of more than 12
 * bytes; one holding '\\', '/' or ':' (it could leave the folder or name a
 * drive) or a control byte (below 0x20, or 0x7F); "." and ".."; and a DOS
 * device name in any case, with any extension (CON, PRN, AUX, NUL, COM0 to
 * COM9, LPT0 to LPT9, CONIN$, CONOUT$: "con.txt" too), since packed files
 * go to DOS-family systems, where such a file would be the device.
 * VESK_INVALID_ARGUMENT for a null name. */
VESK_API vesk_result vesk_check_name(const char *name, vesk_error *error);

/* Room for any stored name of a vesk_head as UTF-8 (12 bytes of three each)
 * and its NUL. */
#define VESK_UTF8_NAME_SIZE 37

/* The stored name (NUL-terminated; DOS text) as UTF-8, NUL-terminated, in
 * out, which holds size bytes. code_page is the DOS code page the name was
 * written in: 437 (the PCs of most of the world), 737, 775, 850, 852, 855,
 * 857, 860 to 866 or 869. Bytes below 0x80 stay as they are; each byte from
 * 0x80 up becomes one character (in 437, "CAF\x90.TXT" is "CAF\u00C9.TXT"),
 * one the page leaves undefined U+F700 plus the byte, so two names never give
 * the same text. VESK_INVALID_ARGUMENT for a null stored or out, or a code
 * page not listed; VESK_TOO_LARGE when the text and its NUL do not fit
 * (VESK_UTF8_NAME_SIZE always holds a head's name). out holds "" after a
 * failure, if size is not 0. */
VESK_API vesk_result vesk_name_to_utf8(const char *stored, unsigned code_page, char *out, size_t size,
                                       vesk_error *error);

/* The fixed header of a packed file. */
typedef struct vesk_head {
  char stored_name[13];   /* as stored: up to its first zero byte, at most 12 bytes; NUL-terminated */
  unsigned version_major; /* 1 in the files this library writes */
  unsigned version_minor; /* 10 in the files this library writes */
  int64_t unpacked_size;  /* the header's signed 32-bit value; zero or negative: no tokens */
} vesk_head;

typedef struct vesk_tree_info {
  size_t leaves;
  int longest_code; /* bits; 0 for a tree that is a single leaf */
} vesk_tree_info;

/* What `vesk info` shows. A growable record: size first, set by the caller. */
typedef struct vesk_info {
  size_t size;
  vesk_head head;
  int64_t packed_size; /* the size of the buffer given */
  double ratio;        /* packed_size / unpacked_size; 0 when unpacked_size <= 0 */
  vesk_tree_info literal_tree;
  vesk_tree_info length_tree;
  vesk_tree_info distance_tree;
} vesk_info;

/* What `vesk test` finds. A growable record: size first, set by the caller.
 * A file that decodes may still show signs of damage, none of which a sound
 * packer writes: trailing bytes, overshoot, padding bits set, repeated
 * leaves. suspect is 1 when any shows, and warning then says which, in the
 * words `vesk test` uses. */
typedef struct vesk_test_report {
  size_t size;
  int head_read; /* 1 when the header and trees were read (head is set), else 0 */
  vesk_head head;
  int64_t output_size;             /* bytes that reached the sink: all the tokens produced; after a failure, the
                                      whole blocks written before it */
  int64_t overshoot;               /* output_size - unpacked_size when positive: the last token runs past the end */
  int64_t consumed_bits;           /* bits of the stream taken, header included (when VESK_OK) */
  int64_t trailing_bytes;          /* bytes after the last token (when VESK_OK) */
  int64_t repeated_leaves;         /* leaves of a code tree whose symbol an earlier leaf has (when VESK_OK) */
  unsigned padding_bits;           /* the bits after the last token in its last byte, 0 from a packer (when VESK_OK) */
  int suspect;                     /* 1 when VESK_OK but a sign of damage shows, else 0 */
  char warning[VESK_MESSAGE_SIZE]; /* one line: "decoded, but may be damaged: ..." when suspect, else "" */
} vesk_test_report;

/* Reads up to size bytes into buffer, continuing where the previous call
 * stopped. Returns the number read (fewer is fine), 0 at the end of the
 * stream, or -1 on failure. Any negative count, or one above size, fails the
 * call with VESK_READ_ERROR, also on the very first read. */
typedef int64_t (*vesk_read_fn)(void *context, unsigned char *buffer, size_t size);

/* Reads up to size bytes at the given offset; the same contract otherwise.
 * Packing reads its input more than once, so it needs positioned reads. */
typedef int64_t (*vesk_read_at_fn)(void *context, int64_t offset, unsigned char *buffer, size_t size);

/* Takes all size bytes, which follow those of the previous call. Returns 0
 * on success, anything else on failure. */
typedef int (*vesk_write_fn)(void *context, const unsigned char *data, size_t size);

/* Reads the header and the three trees of the packed file in data[0..size),
 * nothing of the tokens. */
VESK_API vesk_result vesk_inspect(const void *data, size_t size, vesk_info *info, vesk_error *error);

/* Decodes the whole packed file in data[0..size) to nothing. The report
 * (which may be null) is filled on success and, as far as known, on failure. */
VESK_API vesk_result vesk_test(const void *data, size_t size, vesk_test_report *report, vesk_error *error);

/* Restores the packed file in data[0..size) into a new buffer, which the
 * caller releases with vesk_free; *output is null after a failure.
 *
 * limit bounds the output, whatever the header claims: a stream that would
 * produce more than limit bytes fails with VESK_TOO_LARGE. With limit 0 the
 * bound is the header's unpacked size (at most 2^31 - 1) plus one longest
 * match (8191 bytes), which a last match may run past it; a file that ends
 * in a longer raw run past its size needs an explicit limit. head (may be
 * null) receives the header once it was read. */
VESK_API vesk_result vesk_restore(const void *data, size_t size, size_t limit, unsigned char **output,
                                  size_t *output_size, vesk_head *head, vesk_error *error);

/* Restores the packed file in data[0..size) into the caller's buffer, which
 * holds capacity bytes, under the bound of vesk_restore (limit, or the
 * header's size plus one longest match when limit is 0) and capacity, the
 * smaller of the two: a stream that would produce more fails with
 * VESK_TOO_LARGE. buffer may be null: the call then keeps nothing, but
 * capacity still bounds the output, and *output_size tells how much a buffer
 * must hold, so that a caller can give exactly that in a second call, and no
 * memory goes to what a hostile header claims. *output_size is set on
 * success, 0 otherwise; after a failure the buffer holds an unspecified part
 * of the output. head (may be null) receives the header once it was read. */
VESK_API vesk_result vesk_restore_into(const void *data, size_t size, size_t limit, unsigned char *buffer,
                                       size_t capacity, size_t *output_size, vesk_head *head, vesk_error *error);

/* Restores a packed file read through read into write, in bounded memory
 * (under a megabyte for the files the packer writes, a few megabytes for any
 * stream, whatever its length): the stream is read once, front to back, and
 * the output written once, in order. write may be null to decode to nothing.
 * After a failure write has received exactly what the unpacker would have
 * left in the target file: write gets the output in blocks of at most 8192
 * bytes, each ending on a multiple of 8192 or at the end, and after a failed
 * block nothing more. head (set on success) and output_size (bytes written,
 * also after a failure) may be null. */
VESK_API vesk_result vesk_restore_stream(vesk_read_fn read, void *read_context, vesk_write_fn write,
                                         void *write_context, vesk_head *head, int64_t *output_size, vesk_error *error);

/* A packed file restored as the caller reads it, as from a file: a handle
 * that gives the output in order, in bounded memory (the memory of
 * vesk_restore_stream, and 32 KiB of output decoded ahead), pulling the
 * packed stream through read as it goes.
 *
 * vesk_reader_open reads the magic, the header and the trees (its failures
 * are theirs; *reader is then null), fills head (may be null) and starts a
 * worker thread that restores the rest: from then on read is called on that
 * thread, never on two at once, and not after vesk_reader_close returns.
 *
 * vesk_reader_read waits for output and copies up to size bytes of it into
 * buffer: *got is how many (at least 1 while there is output, fewer than size
 * when no more was ready), 0 with VESK_OK at the end; size 0 returns at once.
 * A failure of the stream is met in order: first the reads give exactly what
 * vesk_restore_stream's write would have received (what the unpacker leaves in
 * the target file: whole blocks of 8192 bytes, or up to the end), then the
 * read that reaches the failure returns its code (*got 0), and every later
 * read the same.
 *
 * vesk_reader_close stops the worker and releases the handle, also before the
 * end: it waits at most for the read callback in progress. Null is ignored.
 * One handle is used by one thread at a time; separate handles are
 * independent. The read callback must not use its own handle: there,
 * vesk_reader_read fails with VESK_INVALID_ARGUMENT and vesk_reader_close
 * does nothing (the handle stays open, for its owner to close). */
typedef struct vesk_reader vesk_reader;

VESK_API vesk_result vesk_reader_open(vesk_read_fn read, void *context, vesk_reader **reader, vesk_head *head,
                                      vesk_error *error);
VESK_API vesk_result vesk_reader_read(vesk_reader *reader, unsigned char *buffer, size_t size, size_t *got,
                                      vesk_error *error);
VESK_API void vesk_reader_close(vesk_reader *reader);

/* How to pack. The record can grow: set size to sizeof(vesk_pack_options)
 * and the other members to 0 for their defaults (C99:
 * `vesk_pack_options options = {.size = sizeof options};`, which compilers
 * do not warn about as they do about `{sizeof options}`); a null record
 * gives every default. The library reads only the members that lie wholly within
 * size, and refuses a size smaller than this first version's record with
 * VESK_INVALID_ARGUMENT, as it refuses members out of range.
 *
 * Memory: the packer takes at most memory_limit bytes for its work,
 * whatever the input's size, besides the buffers of vesk_pack (the input and
 * the packed file it returns) and the spool of vesk_pack_reader (a file).
 * Of the limit it sets aside what it needs whatever the input: 20.75 MiB, 12
 * MiB for each window a thread parses in (one on one thread, threads + 2 on
 * several) and 4 bytes for each KiB of input (at most 8 MiB). It keeps as
 * much of the parse in the rest as fits; what does not fit is parsed again
 * while the file is written. So a smaller limit
 * takes more time, never more bytes: the packed file is the same whatever
 * the limit and the threads. The default limit is 64 MiB on one thread, and
 * 52 MiB + 12 MiB for each of threads + 2 windows on several (100 MiB on 2,
 * 124 MiB on 4, 172 MiB on 8); the least accepted is 41.75 MiB on one thread
 * and 29.75 MiB + 12 MiB a window on several. */
typedef struct vesk_pack_options {
  size_t size;          /* sizeof(vesk_pack_options), set by the caller */
  int level;            /* 1 (fastest) to 9 (smallest); 0: 6, the tool's default */
  int threads;          /* threads that parse, 1 to 1024; 0: 1 */
  int64_t memory_limit; /* bytes, see above; 0: the default for the threads */
} vesk_pack_options;

/* Packs data[0..size) (size < 2^31) under stored_name, a name that
 * vesk_check_name accepts (else VESK_BAD_NAME, before any input is read),
 * into a new buffer, released with vesk_free. options may be null (the
 * defaults). */
VESK_API vesk_result vesk_pack(const void *data, size_t size, const char *stored_name, const vesk_pack_options *options,
                               unsigned char **output, size_t *output_size, vesk_error *error);

/* Packs the size bytes that read_at gives (size < 2^31) into write, within
 * the options' memory limit, reading the input more than once, at offsets.
 * packed_size (may be null) receives the bytes written. */
VESK_API vesk_result vesk_pack_stream(vesk_read_at_fn read_at, void *read_context, int64_t size,
                                      const char *stored_name, const vesk_pack_options *options, vesk_write_fn write,
                                      void *write_context, int64_t *packed_size, vesk_error *error);

/* Packs what read gives, to its end (fewer than 2^31 bytes; the length need
 * not be known: a pipe, a socket), into write, as vesk_pack_stream would.
 * The packer reads its input more than once, so the input is first copied
 * to a spool: in memory up to 1 MiB, then in a temporary file without a
 * name (in the folder TMPDIR names, else /tmp; on Windows the folder
 * GetTempPath gives), which is gone when the call returns or the process
 * ends. A spool that cannot be made or written fails with VESK_PACK_FAILED
 * and the system's reason; an input of 2^31 bytes or more with
 * VESK_TOO_LARGE, before anything is written. */
VESK_API vesk_result vesk_pack_reader(vesk_read_fn read, void *read_context, const char *stored_name,
                                      const vesk_pack_options *options, vesk_write_fn write, void *write_context,
                                      int64_t *packed_size, vesk_error *error);

/* Recovering a damaged packed file: every byte that can be known, at its
 * true offset, as `vesk unpack --recover` restores it.
 *
 * Decoding goes on past each damaged region (bytes the caller marks bad, a
 * run of 64 or more zero bytes in the body, or where the decoder fails):
 * it falls back into step after the region, and a match reaching back into
 * what was lost gives unknown bytes. The output has the unpacked size, each
 * unknown byte as the fill byte; a map tells each byte's state. A byte
 * marked recovered is the original's; where that is in doubt it is unknown.
 * Taken on trust: nothing but zeros after the last token; a file that may
 * carry slack after its end (found inside an image): recover it with the
 * end unknown (VESK_RECOVER_END_UNKNOWN, or a damaged find's end_known 0).
 * A stretch between two damaged regions has a known length but no known
 * place: it is a fragment, given apart with the offsets it could start at,
 * never put into the output. Damage that is neither marked bad nor a zero
 * run may go unseen: the decoder goes on through it, and a stream that
 * decodes cleanly is taken as whole. */

/* Bytes [begin, end). */
typedef struct vesk_range {
  int64_t begin;
  int64_t end;
} vesk_range;

typedef enum vesk_byte_state {
  VESK_BYTES_RECOVERED = 0, /* the original bytes */
  VESK_BYTES_UNKNOWN = 1,   /* lost: the fill byte */
  VESK_BYTES_UNVERIFIED = 2 /* decoded where the stream may already have gone wrong: not to be trusted */
} vesk_byte_state;

/* Output bytes [begin, end) in one state. A map is sorted, without gaps. */
typedef struct vesk_state_range {
  int64_t begin;
  int64_t end;
  vesk_byte_state state;
} vesk_state_range;

/* How a damaged region became known. */
typedef enum vesk_found_by {
  VESK_FOUND_BY_MAP = 0,      /* the caller's bad ranges */
  VESK_FOUND_BY_ZERO_RUN = 1, /* 64 or more zero bytes */
  VESK_FOUND_BY_FAILURE = 2   /* the decoder failed there */
} vesk_found_by;

typedef struct vesk_damage {
  vesk_range bytes; /* of the packed file */
  vesk_found_by found;
} vesk_damage;

#define VESK_RECOVER_NO_ZERO_RUNS 0x01u /* a run of zero bytes is not taken as damage */
#define VESK_RECOVER_END_UNKNOWN 0x02u  /* the data may go on past the stream's end: nothing is placed by the end */

/* How to recover; null means all defaults. Set size to sizeof the struct
 * (vesk_recover_options o = {.size = sizeof o};) and a member to 0 for its
 * default: the library reads only the members wholly inside size, and
 * refuses a size smaller than this first version's record with
 * VESK_INVALID_ARGUMENT, as it refuses a fill above 255, unknown flags, a
 * null bad with bad_count not 0, a range with begin < 0 or end < begin, and
 * a negative memory_limit. */
typedef struct vesk_recover_options {
  size_t size;
  unsigned fill;         /* the byte unknown bytes are written as, 0 to 255 */
  unsigned flags;        /* VESK_RECOVER_* */
  const vesk_range *bad; /* bytes of the packed file known to be bad (a ddrescue map's), any order */
  size_t bad_count;
  int64_t memory_limit; /* bytes the recovery may hold at once, vesk_recover's output among them; 0: 1 GiB;
                          past it VESK_TOO_LARGE */
} vesk_recover_options;

/* A stretch that could not be placed. */
typedef struct vesk_fragment {
  const unsigned char *bytes; /* length bytes, unknown ones as the fill byte */
  size_t length;
  const vesk_state_range *map; /* over bytes, from 0 */
  size_t map_count;
  int64_t earliest_start; /* the offsets of the output it could start at; */
  int64_t latest_start;   /* both -1 when none can (more than the size holds) */
  vesk_range packed;      /* the bytes of the packed file it was decoded from */
} vesk_fragment;

/* What a recovery found, handed to the caller's vesk_recovery_fn. The
 * library sets size to sizeof the record it fills: a caller built against
 * a larger one reads only the members wholly inside size. The pointers are
 * valid during the call only. */
typedef struct vesk_recovery {
  size_t size;
  vesk_head head;
  int whole;           /* 1: decoded cleanly, nothing damaged, the output is the plain restore */
  int64_t output_size; /* bytes of the output: the unpacked size (a clean last token's overshoot too) */
  int64_t recovered;   /* byte counts over map */
  int64_t unknown;
  int64_t unverified;
  int64_t packed_end; /* where the last token ended in the packed file, when reached in step; -1 if not */
  const vesk_state_range *map;
  size_t map_count;
  const vesk_damage *damage; /* in file order */
  size_t damage_count;
  const vesk_fragment *fragments; /* in file order */
  size_t fragment_count;
} vesk_recovery;

/* Called once by a recovery that produced output, before it returns. */
typedef void (*vesk_recovery_fn)(void *context, const vesk_recovery *recovery);

/* Recovers the packed file in data[0..size) into a new buffer, released
 * with vesk_free (*output null after a failure; output_size may be null).
 * done (may be null) receives the map, the damage and the fragments.
 * Results: VESK_OK for a whole file, VESK_NOT_WHOLE with the output when
 * some bytes are unknown or unverified, or the fragments hold some (the
 * message: "recovered 1,043,212 of 1,048,576 bytes (99.5 %)", rounded
 * down); a decoder failure when the header or the code trees cannot be read
 * (nothing decodes without them); VESK_TOO_LARGE past the memory limit, which the output counts
 * against ("the output would pass the limit of N bytes");
 * VESK_INVALID_ARGUMENT for a null output, null data with a size, or
 * options it refuses. */
VESK_API vesk_result vesk_recover(const void *data, size_t size, const vesk_recover_options *options,
                                  unsigned char **output, size_t *output_size, vesk_recovery_fn done,
                                  void *done_context, vesk_error *error);

/* The same for a packed file of size bytes read through read_at (at any
 * offset, more than once). */
VESK_API vesk_result vesk_recover_at(vesk_read_at_fn read_at, void *read_context, int64_t size,
                                     const vesk_recover_options *options, unsigned char **output, size_t *output_size,
                                     vesk_recovery_fn done, void *done_context, vesk_error *error);

/* Restoring a packed file to disk, with the guarantees of `vesk unpack`.
 *
 * vesk_unpack_file restores the packed file at packed_path into the folder
 * folder (which must exist; links on the way to it are followed, as in any
 * path the caller gives) under its stored name:
 * - a stored name that would not name a file of its own there (empty, ".",
 *   "..", one holding '\\', '/', ':' or a control byte, or one the system
 *   reads as a device) is refused with VESK_BAD_NAME, and nothing is
 *   written;
 * - the file is written beside its place and takes its name only when
 *   complete, so a damaged packed file leaves nothing behind (with
 *   VESK_UNPACK_SALVAGE, every byte decoded before the damage as
 *   NAME.partial, not only the whole blocks veskador leaves), and a name that
 *   exists is never written through: a link there is not followed;
 * - an existing file or link at the target is left alone (VESK_EXISTS)
 *   unless a flag says otherwise;
 * - the restored file gets packed_path's modification time, and the
 *   permissions of any new file.
 * Where the system cannot make a file without a name (Linux does, with
 * O_TMPFILE, on most file systems), the file is written under a hidden name,
 * ".NAME.XXXXXX" beside its place, removed on every failure; a process
 * killed meanwhile leaves it behind (the library installs no signal
 * handler). packed_path and folder are UTF-8 on Windows, bytes elsewhere. */

/* At most one of FORCE, SKIP_EXISTING and RENAME. */
#define VESK_UNPACK_FORCE 0x01u         /* replace an existing regular file, or a link (the link itself) */
#define VESK_UNPACK_SKIP_EXISTING 0x02u /* leave an existing target as it is: VESK_OK, VESK_UNPACKED_SKIPPED */
#define VESK_UNPACK_RENAME 0x04u        /* an existing target: the first free DOS-numbered name (A~2.TXT, ...) */
#define VESK_UNPACK_SALVAGE 0x08u       /* a damaged file: every byte decoded kept as NAME.partial */
#define VESK_UNPACK_RAW_NAME 0x10u      /* the stored bytes as the name, read in no code page */
#define VESK_UNPACK_LOWER 0x20u         /* the name's A to Z lower-cased */
/* A damaged file restored as far as it can be, as vesk_recover does (it
 * supersedes SALVAGE): NAME at the unpacked size, NAME.map (GNU ddrescue's
 * mapfile: '+' recovered, '-' unknown, '?' unverified), each fragment as
 * NAME.fragment-N with NAME.fragment-N.map; VESK_NOT_WHOLE, outcome
 * VESK_UNPACKED_RECOVERED. A name beside NAME that exists is met as NAME
 * is (VESK_EXISTS, or skipped), before anything is written. A whole file
 * is restored as without it. */
#define VESK_UNPACK_RECOVER 0x40u

/* Options of vesk_unpack_file; null means all defaults. Set size to sizeof
 * the struct (vesk_unpack_options o = {.size = sizeof o};): the library reads only
 * the members that lie wholly inside it, and a zero member is the default; a
 * size smaller than this first version's record is refused with
 * VESK_INVALID_ARGUMENT. */
typedef struct vesk_unpack_options {
  size_t size;
  unsigned flags;     /* VESK_UNPACK_* */
  unsigned code_page; /* the DOS code page of the stored name (as in vesk_name_to_utf8); 0: 437 */
  /* With VESK_UNPACK_RECOVER: the fill byte, the bad ranges, the memory
   * limit (its VESK_RECOVER_END_UNKNOWN is refused: a file on disk ends
   * where its stream does); null: the defaults. */
  const vesk_recover_options *recover;
} vesk_unpack_options;

/* What vesk_unpack_file did. */
typedef enum vesk_unpacked {
  VESK_UNPACKED_NOTHING = 0,  /* no file written (a failure) */
  VESK_UNPACKED_WRITTEN = 1,  /* restored under its stored name */
  VESK_UNPACKED_RENAMED = 2,  /* restored under a numbered name (VESK_UNPACK_RENAME) */
  VESK_UNPACKED_SKIPPED = 3,  /* the target existed and was left (VESK_UNPACK_SKIP_EXISTING) */
  VESK_UNPACKED_PARTIAL = 4,  /* damaged: the decoded bytes are in NAME.partial (VESK_UNPACK_SALVAGE) */
  VESK_UNPACKED_RECOVERED = 5 /* damaged: recovered in part into NAME, with NAME.map (VESK_UNPACK_RECOVER) */
} vesk_unpacked;

/* Room written needs besides folder's own bytes: a separator, the longest
 * name (VESK_UTF8_NAME_SIZE, its NUL included) and ".partial". */
#define VESK_UNPACK_PATH_ROOM (1 + VESK_UTF8_NAME_SIZE + 8)

/* Restores packed_path into folder, as described above. written (may be
 * null when written_size is 0) receives the path of the file written, or of
 * the target when skipped (with VESK_UNPACK_RECOVER, what was there may be a
 * name beside it, NAME.map say), UTF-8 and NUL-terminated (folder joined
 * with the name; "" when none); written_size must be at least
 * strlen(folder) + VESK_UNPACK_PATH_ROOM, else VESK_INVALID_ARGUMENT before
 * anything is done. outcome (may be null) receives what was done. Results:
 * VESK_OK (also when skipped), VESK_BAD_NAME, VESK_EXISTS, VESK_FILE_ERROR
 * (the system's reason in the message), a decoder failure (with
 * VESK_UNPACK_SALVAGE and bytes to keep: the code still, written naming the
 * .partial file and outcome VESK_UNPACKED_PARTIAL; when NAME.partial cannot
 * be made, as when it exists, outcome VESK_UNPACKED_NOTHING and the message
 * ends "; the part decoded not kept: " and why), VESK_INVALID_ARGUMENT
 * for a null path, unknown or clashing flags, a code page without a table,
 * or one given with VESK_UNPACK_RAW_NAME. */
VESK_API vesk_result vesk_unpack_file(const char *packed_path, const char *folder, const vesk_unpack_options *options,
                                      char *written, size_t written_size, vesk_unpacked *outcome, vesk_error *error);

/* Finding packed files inside any file: raw floppy and disk images, CD
 * images, installers, tar files, memory dumps, deleted files still on an
 * image.
 *
 * vesk_scan searches data[0..size), and vesk_scan_stream the size bytes that
 * read_at gives, for packed files at any offset: a place that holds the
 * magic, a header and three trees that decode. Each find's body is decoded
 * to nothing for its length and its status, and each is handed to found as
 * it is made, in order of offset, the finds inside a find's restored bytes
 * right after it. A file whose clusters are not contiguous in an image is
 * found, and decodes up to its first foreign cluster; scanning reads no file
 * system, so what only a file system tells (which clusters follow, names
 * beyond the stored 12 bytes, dates) is not known.
 *
 * To restore a find, give its span to vesk_restore, vesk_test, ...: the
 * span_length bytes from offset, in the bytes it was found in (those
 * scanned, or for a find inside a restored file, what its container
 * restores). */

typedef enum vesk_find_status {
  VESK_FIND_WHOLE = 0,   /* decodes cleanly and shows no sign of damage */
  VESK_FIND_SUSPECT = 1, /* decodes, but shows a sign of damage (as vesk_test's suspect; message says which) */
  VESK_FIND_DAMAGED = 2  /* the body does not decode (code and message: the decoder's failure), or its bytes end before
                            it does where another packed file or a run of zero bytes begins (a cut: code VESK_OK,
                            message says where) */
} vesk_find_status;

/* One find, filled by the library and handed to the callback. A growable
 * record the other way round: size is sizeof the record this library
 * fills, and a caller built against a newer header reads a member only when
 * it lies wholly inside size. */
typedef struct vesk_find {
  size_t size;
  int64_t offset;        /* of the magic, in the bytes it was found in (see container) */
  int64_t packed_length; /* bytes its decode took from offset, its last byte included; damaged: up to the failure */
  int64_t span_length;   /* the bytes from offset that may be its own: packed_length; for a damaged find all up to
                            the end of the bytes it was found in, or up to where another packed file or a run of
                            zero bytes begins (its rest, if any, lies elsewhere) */
  int end_known;         /* 1 when packed_length is where it ends; 0 for a damaged find */
  vesk_head head;
  vesk_find_status status;
  vesk_result code;                /* VESK_OK, or a damaged find's decoder failure */
  int64_t output_size;             /* bytes its tokens produced (before the failure, when damaged) */
  char message[VESK_MESSAGE_SIZE]; /* one line: why it is suspect or damaged (vesk_error's words); "" when whole */
  int64_t container; /* -1: in the bytes scanned; else the number (from 0, in the order handed on) of the find it
                        lies in: inside its packed bytes (a raw run holds it; offset then counts in the same bytes as
                        the container's) or, with in_restored, in the bytes it restores */
  int in_restored;   /* 1 when it lies in the bytes its container restores (depth), offset counted in them */
  unsigned depth;    /* restored layers between the bytes scanned and this find */
} vesk_find;

/* Called with each find, on the caller's thread; the record lives for the
 * call only. Returns 0 to go on, anything else to stop the scan there (the
 * scan then returns VESK_OK). */
typedef int (*vesk_find_fn)(void *context, const vesk_find *find);

/* How to scan; null means all defaults. Set size to sizeof the struct; the
 * library reads only the members that lie wholly inside it, and a zero
 * member is the default. */
typedef struct vesk_scan_options {
  size_t size;
  unsigned depth; /* restored layers to scan as well: 0 the bytes alone, 1 also what each find restores, and so
                     on, at most VESK_SCAN_MAX_DEPTH; a find's restored bytes are kept in memory up to 1 MiB, the
                     rest in a temporary file without a name (as vesk_pack_reader's spool) */
} vesk_scan_options;

#define VESK_SCAN_MAX_DEPTH 99 /* as vesk scan --deep allows */

/* What a scan found. A growable record: size first, set by the caller. */
typedef struct vesk_scan_summary {
  size_t size;
  int64_t found;    /* finds handed on, at every depth */
  int64_t damaged;  /* of them, damaged */
  int64_t suspect;  /* of them, suspect */
  int64_t rejected; /* places with the magic whose header or trees do not decode */
  int64_t scanned;  /* bytes searched for the magic, restored layers included */
} vesk_scan_summary;

/* Scans data[0..size) (data may be null when size is 0), handing each find
 * to found (may be null: the summary alone) with context. summary (may be
 * null) is filled; after a failure, with what was counted before it: the
 * finds handed on, the rejects and the bytes searched.
 * Results: VESK_OK (also when found stopped the scan), VESK_FILE_ERROR when
 * a find's restored bytes could not be kept for a deeper layer (the message
 * says why), VESK_INVALID_ARGUMENT for a null data with a size, a depth
 * above VESK_SCAN_MAX_DEPTH or options or a summary whose size holds no
 * member. */
VESK_API vesk_result vesk_scan(const void *data, size_t size, const vesk_scan_options *options, vesk_find_fn found,
                               void *context, vesk_scan_summary *summary, vesk_error *error);

/* The same over the size bytes read_at gives (a file, a device, an image too
 * large for memory), read at offsets: front to back, and again near each
 * place that holds the magic. A failed read (a negative count, or more than
 * asked) ends the scan with VESK_READ_ERROR. The finds whose end the search
 * for the magic had passed before that read are handed on first; one that
 * ends beyond it is not (a find is handed on only once the search has passed
 * its end, where any find inside it has been seen). */
VESK_API vesk_result vesk_scan_stream(vesk_read_at_fn read_at, void *read_context, int64_t size,
                                      const vesk_scan_options *options, vesk_find_fn found, void *context,
                                      vesk_scan_summary *summary, vesk_error *error);

#ifdef __cplusplus
}
#endif

#endif /* VESK_VESK_H */
