// SPDX-License-Identifier: BSD-2-Clause
// Force-included into the kernel trace's build of
// src/dispatch/kernel_selection.cpp. The selection's answers to the layers
// above take other names there, so that the trace test answers in
// their place (kernel_trace_test.cpp) and reaches the selection's own
// answers under these names.
#ifndef QUARN_TESTS_RENAMED_SELECTION_H
#define QUARN_TESTS_RENAMED_SELECTION_H

#define activeAesKernels selectedAesKernels
#define activeSha256Blocks selectedSha256Blocks
#define activeGcmKernels selectedGcmKernels

#endif  // QUARN_TESTS_RENAMED_SELECTION_H
