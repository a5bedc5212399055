// SPDX-License-Identifier: BSD-2-Clause
// What `quarn sha256` prints: result lines on standard output, messages on
// standard error in sha256sum's form with "quarn sha256" as the program's
// name, and one report of a failed standard output at the end. Each is
// written with the progress line, if one is drawn, off the terminal.
#ifndef QUARN_TOOLS_SHA256_REPORT_H
#define QUARN_TOOLS_SHA256_REPORT_H

#include <string>

// Writes text to standard output as it stands.
void printResult(const std::string& text);

// Writes "quarn sha256: <text>" and a newline to standard error, after
// what has been printed on standard output so far.
void printMessage(const std::string& text);

// Flushes standard output and returns status, or 1 after a message when
// standard output could not be written.
int finishReport(int status);

#endif  // QUARN_TOOLS_SHA256_REPORT_H
