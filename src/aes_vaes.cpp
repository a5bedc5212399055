#include "aes_kernels.h"

namespace quarn::detail {

const AesKernels* vaesKernels() { return nullptr; }

}  // namespace quarn::detail
