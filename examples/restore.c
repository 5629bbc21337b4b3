/* Restores the packed file named on the command line into the current
 * folder, under the name stored in it, through the C library: in memory,
 * then written with fopen, as a program does with bytes it restores for
 * itself. fopen follows a link planted under the name and replaces an
 * existing file; to restore to disk safely (never through a link, an
 * existing file kept, the file whole or not at all, its time stamp), call
 * vesk_unpack_file instead, as vesk unpack does.
 *   cc restore.c $(pkg-config --cflags --libs vesk) -o restore */
#include <stdio.h>
#include <stdlib.h>
#include <vesk/vesk.h>

static int fail(const char *what, const char *why) {
  fprintf(stderr, "restore: %s: %s\n", what, why);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: restore PACKED-FILE\n");
    return 2;
  }
  FILE *source = fopen(argv[1], "rb");
  if (source == NULL) return fail(argv[1], "cannot open it");
  long size = -1;
  if (fseek(source, 0, SEEK_END) == 0) size = ftell(source);
  unsigned char *packed = size >= 0 ? malloc(size > 0 ? (size_t)size : 1) : NULL;
  const int read_ok =
      packed != NULL && fseek(source, 0, SEEK_SET) == 0 && fread(packed, 1, (size_t)size, source) == (size_t)size;
  fclose(source);
  if (!read_ok) {
    free(packed);
    return fail(argv[1], "cannot read it");
  }

  unsigned char *restored = NULL;
  size_t restored_size = 0;
  vesk_head head;
  vesk_error error = {.size = sizeof error}; /* the library fills what lies inside size */
  /* Limit 0: no more than the header's unpacked size (plus one match). */
  const vesk_result result = vesk_restore(packed, (size_t)size, 0, &restored, &restored_size, &head, &error);
  free(packed);
  if (result != VESK_OK) return fail(argv[1], error.message);
  /* The name comes from the file: never let it leave the current folder. */
  if (vesk_check_name(head.stored_name, &error) != VESK_OK) {
    vesk_free(restored);
    return fail(argv[1], error.message);
  }

  /* Follows a link and replaces a file of that name: see vesk_unpack_file. */
  FILE *target = fopen(head.stored_name, "wb");
  const int written = target != NULL && fwrite(restored, 1, restored_size, target) == restored_size;
  const int closed = target != NULL && fclose(target) == 0;
  vesk_free(restored);
  if (!written || !closed) return fail(head.stored_name, "cannot write it");
  printf("%s -> %s, %zu bytes\n", argv[1], head.stored_name, restored_size);
  return 0;
}
