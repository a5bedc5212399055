// SPDX-License-Identifier: BSD-2-Clause
/* Seals an image file into a container and opens it again through the
 * capacity-checked C entry points of libquarn, the way a program in C (or any
 * language with a C foreign-function interface) uses the library: the size
 * helpers size the buffers, and every status is checked.
 *
 *   seal_image [--key-file KEYFILE] IMAGE [CONTAINER]
 *
 * The key file holds the 16-byte library key as 32 hex digits. Without
 * --key-file the library reads the file named by QUARN_KEY_FILE itself. When
 * CONTAINER is given, the sealed container is also written there.
 *
 * Exit status: 0 when the opened bytes equal the image, 1 otherwise. */
#include <ctype.h>
#include <inttypes.h>
#include <quarn/compressor.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads a whole file into a malloc'ed buffer; returns NULL on failure. */
static Byte* read_file(const char* path, uint64_t* length) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  size_t size = 0, capacity = 4096;
  Byte* data = malloc(capacity);
  while (data) {
    size += fread(data + size, 1, capacity - size, f);
    if (size < capacity) break;
    Byte* grown = realloc(data, capacity *= 2);
    if (!grown) free(data);
    data = grown;
  }
  if (data && ferror(f)) {
    free(data);
    data = NULL;
  }
  fclose(f);
  *length = size;
  return data;
}

static int write_file(const char* path, const Byte* data, uint64_t length) {
  FILE* f = fopen(path, "wb");
  if (!f) return -1;
  const int ok = fwrite(data, 1, length, f) == length;
  return fclose(f) == 0 && ok ? 0 : -1;
}

static int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Reads 32 hex digits (white space around them allowed) from the key file
 * and installs them as the library key. Returns 0 or prints why not. */
static int install_key_from_file(const char* path) {
  uint64_t length;
  Byte* text = read_file(path, &length);
  if (!text) {
    perror(path);
    return -1;
  }
  uint64_t begin = 0, end = length;
  while (begin < end && isspace(text[begin])) ++begin;
  while (end > begin && isspace(text[end - 1])) --end;
  Byte key[16];
  int valid = end - begin == 2 * sizeof key;
  for (size_t i = 0; valid && i < sizeof key; ++i) {
    const int hi = hex_value(text[begin + 2 * i]);
    const int lo = hex_value(text[begin + 2 * i + 1]);
    valid = hi >= 0 && lo >= 0;
    key[i] = (Byte)(hi << 4 | lo);
  }
  memset(text, 0, length);
  free(text);
  if (!valid) {
    fprintf(stderr, "%s: a key file holds exactly 32 hex digits\n", path);
    return -1;
  }
  const int status = c_set_library_key(key, sizeof key);
  memset(key, 0, sizeof key);
  if (status != QUARN_OK) {
    fprintf(stderr, "cannot set the key: %s\n", quarn_status_string(status));
    return -1;
  }
  return 0;
}

/* Seals the image, opens the container and compares; the exit status. */
static int seal_and_open(const char* image_path, const char* container_path) {
  uint64_t image_len;
  Byte* image = read_file(image_path, &image_len);
  if (!image) {
    perror(image_path);
    return 1;
  }

  /* 0 when the image is too large to seal; quarn_seal then says so. */
  const uint64_t capacity = quarn_sealed_size(image_len);
  Byte* container = capacity ? malloc(capacity) : NULL;
  uint64_t container_len = 0;
  int status = capacity && !container ? QUARN_OUT_OF_MEMORY
                                      : quarn_seal(image, image_len, container,
                                                   capacity, &container_len);
  if (status != QUARN_OK) {
    fprintf(stderr, "cannot seal %s: %s\n", image_path,
            quarn_status_string(status));
    free(container);
    free(image);
    return 1;
  }
  printf("sealed %s: %" PRIu64 " bytes -> container of %" PRIu64 " bytes\n",
         image_path, image_len, container_len);
  if (container_path && write_file(container_path, container, container_len)) {
    perror(container_path);
    free(container);
    free(image);
    return 1;
  }

  /* Ask for the payload's size first (this checks the container's head),
   * then open into a buffer of exactly that size. One spare byte keeps
   * malloc away from a size of 0. */
  uint64_t opened_len = 0;
  Byte* opened = NULL;
  status = quarn_open(container, container_len, NULL, 0, &opened_len);
  if (status == QUARN_BUFFER_TOO_SMALL) {
    opened = malloc(opened_len + 1);
    status = opened ? quarn_open(container, container_len, opened, opened_len,
                                 &opened_len)
                    : QUARN_OUT_OF_MEMORY;
  }
  int result = 1;
  if (status != QUARN_OK) {
    fprintf(stderr, "cannot open the container: %s\n",
            quarn_status_string(status));
  } else {
    const int same = opened_len == image_len &&
                     (image_len == 0 || memcmp(opened, image, image_len) == 0);
    printf("opened container: %" PRIu64 " bytes, %s\n", opened_len,
           same ? "identical to the image" : "DIFFERENT from the image");
    result = same ? 0 : 1;
  }
  free(opened);
  free(container);
  free(image);
  return result;
}

int main(int argc, char** argv) {
  const char* key_file = NULL;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--key-file") == 0) {
    key_file = argv[2];
    first = 3;
  }
  if (argc - first < 1 || argc - first > 2) {
    fprintf(stderr, "usage: %s [--key-file KEYFILE] IMAGE [CONTAINER]\n",
            argv[0]);
    return 2;
  }
  if (key_file && install_key_from_file(key_file) != 0) return 1;
  return seal_and_open(argv[first], argc - first == 2 ? argv[first + 1] : NULL);
}
