#include "aes_kernels.h"

namespace quarn::detail {

const AesKernels* aesniKernels() { return nullptr; }

}  // namespace quarn::detail
