// SPDX-License-Identifier: BSD-2-Clause
/* Times sealing one payload through quarn_seal from C, as the reference for
 * bench/python_seal.py: into one reused output buffer, touched beforehand,
 * and into a fresh malloc'ed buffer each time, as a caller that keeps
 * nothing between seals does.
 *
 *   c_seal_timing PAYLOAD_BYTES REPETITIONS
 *
 * Prints "reused SECONDS" and "fresh SECONDS", the median time of one seal. */
#include <quarn/compressor.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* times, int n) {
  qsort(times, (size_t)n, sizeof *times, by_value);
  return times[n / 2];
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PAYLOAD_BYTES REPETITIONS\n", argv[0]);
    return 2;
  }
  const uint64_t n = strtoull(argv[1], NULL, 10);
  const int reps = atoi(argv[2]);
  const Byte key[16] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const uint64_t size = quarn_sealed_size(n);
  Byte* payload = malloc(n ? n : 1);
  Byte* reused = malloc(size ? size : 1);
  double* times = malloc(sizeof(double) * (size_t)(reps > 0 ? reps : 1));
  if (!size || reps < 1 || !payload || !reused || !times ||
      c_set_library_key(key, sizeof key) != QUARN_OK) {
    fprintf(stderr, "cannot set up a seal of %s bytes\n", argv[1]);
    return 1;
  }
  for (uint64_t i = 0; i < n; ++i) payload[i] = (Byte)(i * 2654435761u >> 13);
  memset(reused, 0, size);

  uint64_t len = 0;
  for (int r = 0; r < reps; ++r) {
    const double start = now();
    const int status = quarn_seal(payload, n, reused, size, &len);
    times[r] = now() - start;
    if (status != QUARN_OK) {
      fprintf(stderr, "quarn_seal: %s\n", quarn_status_string(status));
      return 1;
    }
  }
  printf("reused %.9f\n", median(times, reps));

  for (int r = 0; r < reps; ++r) {
    const double start = now();
    Byte* fresh = malloc(size);
    const int status =
        fresh ? quarn_seal(payload, n, fresh, size, &len) : QUARN_OUT_OF_MEMORY;
    times[r] = now() - start;
    free(fresh);
    if (status != QUARN_OK) {
      fprintf(stderr, "quarn_seal: %s\n", quarn_status_string(status));
      return 1;
    }
  }
  printf("fresh %.9f\n", median(times, reps));
  free(times);
  free(reused);
  free(payload);
  return 0;
}
