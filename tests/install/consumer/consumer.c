/* Seals and opens through the installed C entry points from C. Prints what
 * failed and exits 1, or prints "ok". */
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
  printf("ok\n");
  return 0;
}
