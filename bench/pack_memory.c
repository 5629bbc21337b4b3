/* The peak memory of packing through the C library: packs FILE repeated up
 * to SIZE bytes (a stretch of input as large as wanted from a small file),
 * read at offsets (vesk_pack_stream), once, as from a pipe
 * (vesk_pack_reader), or from a buffer that holds it (vesk_pack), into
 * nothing, and prints the packed size and the process's peak resident set
 * (but for the buffer, the file is read with pread, never held).
 *
 *   pack_memory FILE SIZE [LEVEL [THREADS [stream|reader|buffer [MEMORY_LIMIT]]]]
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "vesk/vesk.h"

typedef struct input {
  int fd;
  int64_t file_size;
  int64_t size; /* of the input made from the file */
  int64_t at;   /* for reading once */
} input;

static int64_t read_at(void *context, int64_t offset, unsigned char *buffer, size_t size) {
  input *in = context;
  size_t got = 0;
  if (offset >= in->size) return 0;
  if ((int64_t)size > in->size - offset) size = (size_t)(in->size - offset);
  while (got < size) {
    const int64_t p = (offset + (int64_t)got) % in->file_size;
    size_t take = size - got;
    if ((int64_t)take > in->file_size - p) take = (size_t)(in->file_size - p);
    const ssize_t n = pread(in->fd, buffer + got, take, (off_t)p);
    if (n <= 0) return -1;
    got += (size_t)n;
  }
  return (int64_t)got;
}

static int64_t read_once(void *context, unsigned char *buffer, size_t size) {
  input *in = context;
  const int64_t n = read_at(context, in->at, buffer, size);
  if (n > 0) in->at += n;
  return n;
}

static int discard(void *context, const unsigned char *data, size_t size) {
  (void)context;
  (void)data;
  (void)size;
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: pack_memory FILE SIZE [LEVEL [THREADS [stream|reader|buffer [MEMORY_LIMIT]]]]\n");
    return 2;
  }
  input in = {open(argv[1], O_RDONLY), 0, atoll(argv[2]), 0};
  if (in.fd < 0 || (in.file_size = lseek(in.fd, 0, SEEK_END)) <= 0) {
    perror(argv[1]);
    return 1;
  }
  vesk_pack_options options = {.size = sizeof options};
  options.level = argc > 3 ? atoi(argv[3]) : 0;
  options.threads = argc > 4 ? atoi(argv[4]) : 0;
  const char *mode = argc > 5 ? argv[5] : "stream";
  options.memory_limit = argc > 6 ? atoll(argv[6]) : 0;
  vesk_error error = {.size = sizeof error};
  int64_t packed = 0;
  vesk_result result;
  if (strcmp(mode, "buffer") == 0) {
    unsigned char *data = malloc((size_t)in.size);
    unsigned char *output = NULL;
    size_t output_size = 0;
    if (data == NULL || read_at(&in, 0, data, (size_t)in.size) != in.size) {
      fprintf(stderr, "pack_memory: cannot hold the input\n");
      return 1;
    }
    result = vesk_pack(data, (size_t)in.size, "INPUT.BIN", &options, &output, &output_size, &error);
    packed = (int64_t)output_size;
    vesk_free(output);
    free(data);
  } else if (strcmp(mode, "reader") == 0) {
    result = vesk_pack_reader(read_once, &in, "INPUT.BIN", &options, discard, NULL, &packed, &error);
  } else {
    result = vesk_pack_stream(read_at, &in, in.size, "INPUT.BIN", &options, discard, NULL, &packed, &error);
  }
  if (result != VESK_OK) {
    fprintf(stderr, "pack_memory: %s\n", error.message);
    return 1;
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("input %lld packed %lld peak_rss_kib %ld\n", (long long)in.size, (long long)packed, usage.ru_maxrss);
  return 0;
}
