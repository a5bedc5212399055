// SPDX-License-Identifier: BSD-2-Clause
// quarn_status_string and the command's phrases, from one table.
#include "status_text.h"

#include "compressor.h"
#include "keys/library_key.h"
#include "platform/number_text.h"

namespace quarn::detail {
namespace {

constexpr NumberText kTooLargeSentence = withNumber(
    "The payload is too large to seal (over ", QUARN_MAX_PAYLOAD, " bytes).");
constexpr NumberText kTooLargePhrase = withNumber(
    "input too large to seal (at most ", QUARN_MAX_PAYLOAD, " bytes)");
constexpr NumberText kBadKeyLengthSentence =
    withNumber("A library key must be exactly ", kLibraryKeyBytes, " bytes.");
constexpr NumberText kBadKeyLengthPhrase =
    withNumber("a library key must be exactly ", kLibraryKeyBytes, " bytes");

struct StatusText {
  int status;
  const char* sentence;  // quarn_status_string's
  const char* phrase;    // the command's
};

constexpr StatusText kStatusTexts[] = {
    {QUARN_OK, "Success.", "done"},
    {QUARN_REJECTED, "The data is not a container sealed under this key.",
     "not a sealed container, or sealed under another key"},
    {QUARN_NO_KEY,
     "No library key is set, and none could be read from QUARN_KEY_FILE.",
     "no library key"},
    {QUARN_TOO_LARGE, kTooLargeSentence.chars, kTooLargePhrase.chars},
    {QUARN_OUT_OF_MEMORY, "A working buffer could not be allocated.",
     "out of memory"},
    {QUARN_BAD_KEY_LENGTH, kBadKeyLengthSentence.chars,
     kBadKeyLengthPhrase.chars},
    {QUARN_BUFFER_TOO_SMALL, "The output buffer is too small for the result.",
     "the output buffer is too small for the result"},
    {QUARN_NULL_POINTER,
     "A null pointer was passed for bytes, an output or a result.",
     "a null pointer was passed"},
    {QUARN_LENGTH_MISMATCH,
     "The sealer was given more or fewer payload bytes than its declared "
     "length.",
     "more or fewer payload bytes than declared"},
    {QUARN_INCOMPLETE,
     "The stream is not that far yet: an opener has not been given the "
     "container's 160-byte head, or a sealer has not been finished.",
     "the stream is not that far yet"},
    {QUARN_FINISHED, "The stream was already finished.",
     "the stream was already finished"},
    {QUARN_OVERLAP,
     "The digests' buffer overlaps a message or the list of messages or "
     "lengths.",
     "the digests' buffer overlaps the input"},
    {QUARN_OUT_OF_RANGE,
     "A count or length is beyond what the call takes, or a buffer runs "
     "past the end of the address space.",
     "a count or length out of range"},

    // The authenticated container's (authenticated.h).
    {QUARN_AUTHENTICATION_FAILED,
     "The message did not authenticate: it was sealed under another key or "
     "context, or a byte of it was changed.",
     "it does not authenticate: another key or context, or changed bytes"},
    {QUARN_TRUNCATED,
     "The message is cut short: it ends before its final chunk.",
     "the message is cut short: it ends before its final chunk"},
    {QUARN_EXTENDED, "Bytes follow the end of the message.",
     "bytes follow the end of the message"},
    {QUARN_READ_FAILED, "The caller's read function failed.",
     "the message could not be read"},
    {QUARN_NO_RANDOMNESS,
     "The system gave no random bytes for the message's salt.",
     "the system gave no random bytes for the salt"},
};

const StatusText* findStatus(int status) {
  for (const StatusText& text : kStatusTexts)
    if (text.status == status) return &text;
  return nullptr;
}

}  // namespace

const char* statusPhrase(int status) {
  const StatusText* text = findStatus(status);
  return text ? text->phrase : nullptr;
}

}  // namespace quarn::detail

const char* quarn_status_string(int status) {
  const quarn::detail::StatusText* text = quarn::detail::findStatus(status);
  return text ? text->sentence : "Unknown quarn status.";
}
