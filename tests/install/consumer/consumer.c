// SPDX-License-Identifier: BSD-2-Clause
/* Seals and opens through the installed C entry points and helpers from C,
 * with the headers by their plain names (consumer.cpp uses <quarn/...>).
 * Prints what failed and exits 1, or prints "ok". */
#include <compressor.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  const Byte key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  Byte payload[13], container[176], opened[176 - QUARN_CONTAINER_OVERHEAD];
  uint64_t container_len = 0, opened_len = 0;
  memcpy(payload, "thirteen byte", sizeof payload);

  if (c_set_library_key(key, sizeof key) != QUARN_OK ||
      c_compress_image(payload, sizeof payload, container, &container_len) !=
          QUARN_OK ||
      container_len != sizeof container ||
      c_decompress_image(container, container_len, opened, &opened_len) !=
          QUARN_OK ||
      opened_len != sizeof payload ||
      memcmp(opened, payload, sizeof payload) != 0) {
    printf("FAILED: seal and open through the C entry points\n");
    return 1;
  }

  /* The helpers and the capacity-checked entry points. */
  Byte checked[176];
  uint64_t needed = 0;
  if (strcmp(quarn_version(), QUARN_VERSION_STRING) != 0 ||
      quarn_sealed_size(sizeof payload) != sizeof checked ||
      quarn_seal(payload, sizeof payload, NULL, 0, &needed) !=
          QUARN_BUFFER_TOO_SMALL ||
      needed != sizeof checked ||
      quarn_seal(payload, sizeof payload, checked, sizeof checked, &needed) !=
          QUARN_OK ||
      memcmp(checked, container, sizeof checked) != 0 ||
      quarn_open(checked, sizeof checked, checked, sizeof checked, &needed) !=
          QUARN_OK ||
      needed != sizeof payload || memcmp(checked, payload, needed) != 0) {
    printf("FAILED: the helpers and the checked entry points (%s)\n",
           quarn_status_string(QUARN_BUFFER_TOO_SMALL));
    return 1;
  }
  printf("ok\n");
  return 0;
}
