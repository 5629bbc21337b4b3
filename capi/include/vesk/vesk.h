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
 * ABI: the shared library's SONAME is libvesk.so.1. The number after ".so."
 * changes only when this C interface changes incompatibly (a function or a
 * struct member removed, reordered or retyped); additions keep it. The
 * library's own version (vesk_version) follows the programs' version and says
 * nothing about compatibility.
 */
#ifndef VESK_VESK_H
#define VESK_VESK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VESK_API __attribute__((visibility("default")))
#else
#define VESK_API
#endif

/* The outcome of a call. The messages of the decoder are those the unpacker
 * prints, byte for byte (they begin and end with "\r\n"). */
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
  VESK_INVALID_ARGUMENT = 10, /* a null pointer where one is required, or a code page without a table */
  VESK_NO_MEMORY = 11,        /* the library could not allocate what it needs */
  VESK_INTERNAL = 12          /* an unexpected failure inside the library */
} vesk_result;

#define VESK_MESSAGE_SIZE 256

/* Filled by every call that takes one (it may be null): the code returned,
 * and its message, NUL-terminated. For decoder failures the message is the
 * decoder's own text; for VESK_PACK_FAILED it names the cause. A message
 * longer than the field is cut at VESK_MESSAGE_SIZE - 1 bytes. */
typedef struct vesk_error {
  vesk_result code;
  char message[VESK_MESSAGE_SIZE];
} vesk_error;

/* The library's version, e.g. "1.2.0"; a static string. */
VESK_API const char *vesk_version(void);

/* The fixed message of a code; "" for VESK_OK, "unknown result" for a value
 * outside the enum. A static string. */
VESK_API const char *vesk_strerror(vesk_result code);

/* Releases a buffer returned by vesk_restore or vesk_pack. Null is ignored. */
VESK_API void vesk_free(void *buffer);

/* 1 when name (NUL-terminated) is fit to be a file name in a folder of the
 * caller's choosing: not empty, "." or "..", and free of '\\', '/', ':' and control bytes
 * (below 0x20, and 0x7F), which the unpacker refuses too. Else 0; 0 for null. */
VESK_API int vesk_plain_name(const char *name);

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

/* What `vesk info` shows. */
typedef struct vesk_info {
  vesk_head head;
  int64_t packed_size; /* the size of the buffer given */
  double ratio;        /* packed_size / unpacked_size; 0 when unpacked_size <= 0 */
  vesk_tree_info literal_tree;
  vesk_tree_info length_tree;
  vesk_tree_info distance_tree;
} vesk_info;

/* What `vesk test` finds. */
typedef struct vesk_test_report {
  int head_read; /* 1 when the header and trees were read (head is set), else 0 */
  vesk_head head;
  int64_t output_size;    /* bytes the tokens produced (after a failure: before it) */
  int64_t overshoot;      /* output_size - unpacked_size when positive: the last token runs past the end */
  int64_t consumed_bits;  /* bits of the stream taken, header included (when VESK_OK) */
  int64_t trailing_bytes; /* bytes after the last token (when VESK_OK) */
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
 * independent. */
typedef struct vesk_reader vesk_reader;

VESK_API vesk_result vesk_reader_open(vesk_read_fn read, void *context, vesk_reader **reader, vesk_head *head,
                                      vesk_error *error);
VESK_API vesk_result vesk_reader_read(vesk_reader *reader, unsigned char *buffer, size_t size, size_t *got,
                                      vesk_error *error);
VESK_API void vesk_reader_close(vesk_reader *reader);

/* Packs data[0..size) (size < 2^31) at level 1 (fastest) to 9 (smallest)
 * under stored_name (1 to 12 bytes, none of '\\', '/' or ':') into a new
 * buffer, released with vesk_free. */
VESK_API vesk_result vesk_pack(const void *data, size_t size, const char *stored_name, int level,
                               unsigned char **output, size_t *output_size, vesk_error *error);

/* Packs the size bytes that read_at gives (size < 2^31) into write, in
 * bounded memory. packed_size (may be null) receives the bytes written. */
VESK_API vesk_result vesk_pack_stream(vesk_read_at_fn read_at, void *read_context, int64_t size,
                                      const char *stored_name, int level, vesk_write_fn write, void *write_context,
                                      int64_t *packed_size, vesk_error *error);

#ifdef __cplusplus
}
#endif

#endif /* VESK_VESK_H */
