// SPDX-License-Identifier: BSD-2-Clause
// The texts of the library's statuses: one table, read by
// quarn_status_string for callers and by the quarn command for its
// messages, so that a status and its meaning are written in one place.
#ifndef QUARN_STATUS_TEXT_H
#define QUARN_STATUS_TEXT_H

namespace quarn::detail {

// The status's meaning as a phrase that follows "cannot seal IN: " in a
// message, e.g. "out of memory"; null for a value that is no status.
const char* statusPhrase(int status);

}  // namespace quarn::detail

#endif  // QUARN_STATUS_TEXT_H
