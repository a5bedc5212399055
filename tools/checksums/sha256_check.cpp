// SPDX-License-Identifier: BSD-2-Clause
#include "checksums/sha256_check.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "checksums/checksum_names.h"
#include "checksums/sha256_report.h"
#include "support/counted.h"
#include "support/shell_quoting.h"

namespace {

constexpr size_t kDigestHexDigits = 64;
constexpr char kTagAlgorithm[] = "SHA256";

struct Listed {
  std::string digestHex;
  std::string name;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

size_t skipBlanks(const std::string& line, size_t at) {
  while (at < line.size() && isBlank(line[at])) ++at;
  return at;
}

bool isDigest(const std::string& text) {
  if (text.size() != kDigestHexDigits) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// "SHA256 (NAME) = DIGEST" from `at`, just after "SHA256": the name runs to
// the last ')', blanks may stand around '=', nothing follows the digest.
bool parseTagged(const std::string& line, size_t at, Listed& out) {
  if (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size() || line[at] != '(') return false;
  const size_t open = at + 1;
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close < open) return false;
  const size_t equals = skipBlanks(line, close + 1);
  if (equals >= line.size() || line[equals] != '=') return false;
  out.digestHex = line.substr(skipBlanks(line, equals + 1));
  out.name = line.substr(open, close - open);
  return isDigest(out.digestHex);
}

// An untagged line has one of two shapes: "DIGEST MODE NAME" as sha256sum
// writes it (MODE ' ' for text, '*' for binary), or "DIGEST NAME" as
// `md5 -r` and the BSD tools write it. As sha256sum does, the first
// untagged line of a run fixes the shape of every later one, in every list
// the run checks, so that a name that starts with a blank or '*' is never
// read two ways.
enum class UntaggedShape { NotYetSeen, WithMode, WithoutMode };
UntaggedShape untaggedShape = UntaggedShape::NotYetSeen;

// From `at`: 64 hex digits, a blank (space or tab), then the name, with the
// mode in front of it when the line has that shape: when one of ' ' and '*'
// follows the blank and something follows that.
bool parseUntagged(const std::string& line, size_t at, Listed& out) {
  const size_t blank = at + kDigestHexDigits;
  if (line.size() < blank + 2) return false;
  out.digestHex = line.substr(at, kDigestHexDigits);
  if (!isDigest(out.digestHex) || !isBlank(line[blank])) return false;
  size_t nameAt = blank + 1;
  const bool modeShaped =
      line.size() - nameAt > 1 && (line[nameAt] == ' ' || line[nameAt] == '*');
  if (!modeShaped) {
    if (untaggedShape == UntaggedShape::WithMode) return false;
    untaggedShape = UntaggedShape::WithoutMode;
  } else if (untaggedShape != UntaggedShape::WithoutMode) {
    untaggedShape = UntaggedShape::WithMode;
    ++nameAt;
  }
  out.name = line.substr(nameAt);
  return true;
}

// One line without its end, after leading blanks; a leading backslash says
// the name is escaped.
bool parseLine(const std::string& line, Listed& out) {
  size_t at = skipBlanks(line, 0);
  if (at == line.size()) return false;
  const bool escaped = line[at] == '\\';
  if (escaped) ++at;
  const bool parsed =
      line.compare(at, std::strlen(kTagAlgorithm), kTagAlgorithm) == 0
          ? parseTagged(line, at + std::strlen(kTagAlgorithm), out)
          : parseUntagged(line, at, out);
  if (!parsed) return false;
  if (!escaped) return true;
  const std::string text = out.name;
  return unescapeName(text, out.name);
}

bool sameDigest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string resultLine(const std::string& name, const char* result) {
  const bool escape = checkLineEscapes(name);
  return (escape ? "\\" + escapedName(name) : name) + ": " + result + "\n";
}

class ListCheck {
 public:
  ListCheck(const std::string& list, const CheckSettings& settings,
            DigestJobs& jobs)
      : shownList_(quoteForMessage(list == "-" ? "standard input" : list)),
        settings_(settings),
        jobs_(jobs) {}

  // As sha256sum does: a carriage return is taken off the line's end, an
  // empty line and a comment are skipped, and the rest is read up to a NUL,
  // as C reads it (so a line that starts with one is malformed).
  void takeLine(std::string line, unsigned long number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') return;
    line.resize(std::strlen(line.c_str()));
    Listed listed;
    if (!parseLine(line, listed)) {
      ++malformed_;
      if (settings_.verbosity == Verbosity::Warn)
        jobs_.inTurn([this, number] {
          printMessage(shownList_ + ": " + std::to_string(number) +
                       ": improperly formatted SHA256 checksum line");
        });
      return;
    }
    wellFormed_ = true;
    jobs_.add(listed.name, [this, listed](int error, const std::string& hex) {
      judge(listed, error, hex);
    });
  }

  void reportReadError() {
    jobs_.finish();
    printMessage(shownList_ + ": read error");
  }

  // The summary after the last line's report; true when the check passed.
  bool finish() {
    jobs_.finish();
    if (!wellFormed_) {
      printMessage(shownList_ + ": no properly formatted checksum lines found");
      return false;
    }
    const bool noneVerified = settings_.ignoreMissing && matched_ == 0;
    if (settings_.verbosity != Verbosity::Status) {
      if (malformed_)
        printMessage("WARNING: " + counted(malformed_, "line is", "lines are") +
                     " improperly formatted");
      if (unreadable_)
        printMessage(
            "WARNING: " + counted(unreadable_, "listed file", "listed files") +
            " could not be read");
      if (mismatched_)
        printMessage(
            "WARNING: " +
            counted(mismatched_, "computed checksum", "computed checksums") +
            " did NOT match");
      if (noneVerified) printMessage(shownList_ + ": no file was verified");
    }
    return mismatched_ == 0 && unreadable_ == 0 && !noneVerified &&
           !(settings_.strict && malformed_);
  }

 private:
  // The report of one line's file, in the line's turn.
  void judge(const Listed& listed, int error, const std::string& digestHex) {
    if (error) {
      if (settings_.ignoreMissing && error == ENOENT) return;
      printMessage(quoteForMessage(listed.name) + ": " + std::strerror(error));
      ++unreadable_;
      if (settings_.verbosity != Verbosity::Status)
        printResult(resultLine(listed.name, "FAILED open or read"));
      return;
    }
    if (!sameDigest(digestHex, listed.digestHex)) {
      ++mismatched_;
      if (settings_.verbosity != Verbosity::Status)
        printResult(resultLine(listed.name, "FAILED"));
      return;
    }
    ++matched_;
    if (settings_.verbosity >= Verbosity::Normal)
      printResult(resultLine(listed.name, "OK"));
  }

  std::string shownList_;
  const CheckSettings& settings_;
  DigestJobs& jobs_;
  bool wellFormed_ = false;
  unsigned long malformed_ = 0, unreadable_ = 0, mismatched_ = 0, matched_ = 0;
};

struct CloseUnlessStdin {
  void operator()(FILE* f) const {
    if (f != stdin) std::fclose(f);
  }
};

}  // namespace

bool checkDigestList(const std::string& list, const CheckSettings& settings,
                     DigestJobs& jobs) {
  const std::unique_ptr<FILE, CloseUnlessStdin> file(
      list == "-" ? stdin : std::fopen(list.c_str(), "re"));
  if (!file) {
    printMessage(quoteForMessage(list) + ": " + std::strerror(errno));
    return false;
  }
  ListCheck check(list, settings, jobs);
  char* line = nullptr;
  size_t room = 0;
  unsigned long number = 0;
  for (ssize_t n; (n = getline(&line, &room, file.get())) >= 0;) {
    std::string text(line, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    check.takeLine(std::move(text), ++number);
  }
  std::free(line);
  if (std::ferror(file.get())) {
    check.reportReadError();
    return false;
  }
  return check.finish();
}
