// SPDX-License-Identifier: BSD-2-Clause
// The text `quarn --help` and `quarn COMMAND --help` print.
#include "commands/usage.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "commands/authenticated_commands.h"
#include "checksums/digest_jobs.h"
#include "compressor.h"
#include "support/job_count.h"

namespace {

const char kOverview[] = R"(usage: quarn COMMAND [OPTIONS] ARGS...
       quarn COMMAND --help
       quarn --help | --version

commands:
  keygen KEYFILE     write a new random key (128 bits unless --bits) as hex
  seal IN OUT        seal the bytes of IN into a container in OUT
  open IN OUT        open the container IN and write its payload to OUT
  encrypt IN OUT     encrypt IN with AES (--mode required; --bits, --iv)
  decrypt IN OUT     decrypt IN with AES (--mode required; --bits, --iv)
  sha256 [FILE...]   print or check SHA-256 digests as sha256sum does
  help [COMMAND]     show this text, or the command's

Options go anywhere after the command, as --option VALUE or --option=VALUE;
'--' ends them. 'quarn COMMAND --help' lists the options a command takes.
Keys are read from files only: --key-file FILE, else the file named by
QUARN_KEY_FILE; a key file that group or others may read gets a warning.
IN may be '-' for standard input. A regular IN (or '-' on one) that shrinks
or grows while seal, open, encrypt or decrypt reads it is refused, with a
file OUT as it was. seal and open take many INs into a directory with
-t DIR, trees with -r, several files at a time with -j N.
)";

const char kOutputRules[] = R"(
OUT may be '-' for standard output. How OUT is written:
  a new name        a new file, mode 0666 less the umask
  a regular file    replaced atomically: the output goes to a new unnamed
                    file in its directory (where the file system or a
                    missing /proc refuses that, to a temporary file
                    .quarn-XXXXXX of mode 0600), which takes the old file's
                    mode, owner and group (as far as permitted), is
                    written to disk (fsync) once complete, named
                    .quarn-XXXXXX and renamed over OUT; other hard links to
                    the old file keep the old contents
  a symbolic link   the file it leads to is replaced, or created when the
                    link dangles; the link stays
  a device, FIFO, socket, /dev/stdout, /dev/stderr, /dev/fd/N or
  /proc/self/fd/N   written in place, never removed or re-created (a FIFO
                    waits for a reader); one replaced after it was checked
                    is refused with nothing written. N is a plain decimal
                    number, without sign or leading zero
  a terminal        refused unless --force
In a sticky world-writable directory (such as /tmp) an existing OUT, or a
link on the way to it, is used only when it belongs to you or to the
directory's owner; one another user made there is refused.
A failed run, and one ended by any signal but SIGKILL, leaves a file OUT
and its directory as they were; a device, FIFO or socket may have received
part of the output. SIGKILL, which no program can catch, leaves nothing
while the output is an unnamed file; it leaves the complete output as
.quarn-XXXXXX if it comes between naming it and the rename, and the bytes
written so far if the output is a .quarn-XXXXXX file from the start.
)";

const char kExitStatus[] = R"(
Exit status: 0 done, 1 failed, 2 wrong usage.
)";

const char kKeygen[] =
    R"(usage: quarn keygen [--bits 128|192|256] [--force] KEYFILE

Writes a new random key from the system's random source, as hex digits and
a newline: 128 bits (32 digits) for seal and open, or with --bits 192 or
256 (48 or 64 digits) for encrypt and decrypt with the same --bits.

  --bits 128|192|256   the key length (default 128)
  --force              write the key even to a terminal
  -h, --help           show this text

An existing KEYFILE is never replaced, not even with --force. A new one is
written to a new unnamed file beside it (where unnamed files cannot be had,
to a temporary file .quarn-XXXXXX), of mode 0600 less the umask, and linked
into place once complete. KEYFILE may be '-' for standard output, or a
device, FIFO, socket, /dev/stdout, /dev/stderr, /dev/fd/N or
/proc/self/fd/N, written in place; a terminal is refused unless --force.
)";

const char kSeal[] =
    R"(usage: quarn seal [--format v03|cobblestone-128] [--context TEXT]
                  [--key-file FILE] [--force] [--progress|--no-progress] IN OUT
       quarn seal [--format v03|cobblestone-128] [--context TEXT]
                  [--key-file FILE] [--force] [--progress|--no-progress]
                  [-r] [-j N] -t DIR IN...

Seals the bytes of IN into a container in OUT under the 128-bit key; with
-t, each IN into DIR, named as IN with .quarn added.

  --key-file FILE   the key as 32 hex digits (default: the file named by
                    QUARN_KEY_FILE)
  --force           write the container even to a terminal
  -t, --target-directory DIR
                    seal each IN into DIR, which must exist, as
                    DIR/NAME.quarn, NAME the last part of IN's path
  -r, --recursive   seal the files beneath each directory IN as well,
                    into the same tree beneath DIR (DIR/NAME/SUB/F.quarn)
  -j, --jobs N      work on N files at a time, from 1 to 1024 (0, and
                    the default: one per CPU the command may run on, at
                    most 16); each takes about 4 MiB
  --progress        show the progress even where standard error is no
                    terminal (a line every few seconds)
  --no-progress     never show the progress
  -h, --help        show this text

IN holds at most {MAX_PAYLOAD} bytes: a longer regular file is refused before
it is read, a longer stream as soon as it goes past that. IN may be '-'.
IN is read and sealed 1 MiB at a time, whatever its size. The length of a
stream (a pipe, a terminal) is known only at its end: it is written into
the container's head then, in OUT itself when OUT is a file (or '-' on a
file not in append mode), else in a temporary copy of the container in
TMPDIR (default /tmp), unnamed and holding no plaintext, which is then
copied to OUT: that takes the container's size in space there.
{PROGRESS})";

// What -t, -r and -j do, for seal and open alike.
const char kBatch[] = R"(
With -t, each output is written as OUT is (below); a new one takes its IN's
permissions, and a directory made for a tree takes its own directory's once
the run is over (0700 until then). An IN named is read as sha256 reads it
(a link followed, a FIFO or device as a stream; not '-'); beneath a
directory, links, FIFOs, sockets and devices are skipped, each with a line
saying so. A failure is reported in the order of the INs, whichever job
finishes first, and the others go on; a last line sums up. The exit status
is 1 if any failed.
)";

const char kOpen[] =
    R"(usage: quarn open [--format v03|cobblestone-128] [--context TEXT] [--hold]
                  [--key-file FILE] [--force] [--progress|--no-progress] IN OUT
       quarn open [--format v03|cobblestone-128] [--context TEXT]
                  [--key-file FILE] [--force] [--progress|--no-progress]
                  [-r] [-j N] -t DIR IN...

Opens the container IN, sealed under the 128-bit key, and writes its
payload to OUT; with -t, each IN into DIR, named as IN without .quarn.

  --key-file FILE   the key as 32 hex digits (default: the file named by
                    QUARN_KEY_FILE)
  --force           write the payload even to a terminal
  -t, --target-directory DIR
                    open each IN into DIR, which must exist, as DIR/NAME
                    for an IN whose path ends in NAME.quarn; an IN whose
                    name does not end in .quarn is refused, unread
  -r, --recursive   open the files beneath each directory IN as well,
                    into the same tree beneath DIR
  -j, --jobs N      work on N files at a time, from 1 to 1024 (0, and
                    the default: one per CPU the command may run on, at
                    most 16); each takes about 4 MiB
  --progress        show the progress even where standard error is no
                    terminal (a line every few seconds)
  --no-progress     never show the progress
  -h, --help        show this text

A regular IN of a size no container has (a multiple of 16 bytes from
{MIN_CONTAINER} to {MAX_CONTAINER}) is refused before it is read. IN may be '-'.
IN is read and opened 1 MiB at a time, whatever its size, and the payload
is written as it comes out; whether IN was a whole container is known only
at its end. A file OUT is replaced only then, so an IN cut short leaves it
as it was; a device, FIFO, socket or '-' has by then had the payload bytes
up to the failure (the exit status is 1).
{PROGRESS})";

// The progress line, for seal and open.
const char kProgress[] = R"(
A run that takes more than a second shows its progress on standard error
when that is a terminal: the bytes of IN done (of its size, when it is a
file), the rate and the time left, redrawn in place and erased at the end;
never when OUT is where standard error goes.
)";

// The authenticated container's options and rules, after seal's and open's
// own (commands/authenticated_commands.h).
const char kSealFormat[] = R"(
  --format v03|cobblestone-128
                    the container: v03 (the default, all of the above) or
                    Cobblestone-128, the authenticated format: 16 KiB chunks
                    under AES-128-GCM with keys of their own for each message.
                    Prefer cobblestone-128 for anything new; keep a key for
                    one of the two formats
  --context TEXT    cobblestone-128 only: bytes bound into the message, which
                    open must be given again (default: none)

With cobblestone-128, IN holds at most {AUTH_MAX_PAYLOAD} bytes and any
stream is sealed as it is read, in constant memory: no length is needed up
front, and nothing is spooled. -t, -r and -j take it as they take v03, each
IN sealed as one IN OUT is, all under the one --context.
)";

const char kOpenFormat[] = R"(
  --format v03|cobblestone-128
                    the container: v03 (the default, all of the above) or
                    Cobblestone-128, the authenticated format
  --context TEXT    cobblestone-128 only: the bytes the message was sealed
                    with (default: none)
  --hold            cobblestone-128 only: write nothing to OUT until the whole
                    message has authenticated, holding the payload, at most
                    {HOLD_BYTES} bytes, in memory; not with -t, where each
                    output is a file replaced only once authenticated

With cobblestone-128, open writes only authenticated bytes: each 16 KiB
chunk once its tag has matched, in constant memory. A message under another
key or context, changed, cut short or with bytes after its end is refused.
A file OUT takes its place only once the whole message has authenticated,
so a refused one leaves it as it was; a device, FIFO, socket or '-' has by
then had the chunks before the refused one, each authentic and in its
place, and not the rest (the exit status is 1). --hold keeps even those
back. -t, -r and -j take it as they take v03, each IN opened as one IN OUT
is, all under the one --context.
)";

const char kCipherOptions[] = R"(
  --mode ecb|cbc|cfb   the cipher mode; required, there is no default. ecb
                       shows equal 16-byte blocks as equal ciphertext; cbc
                       and cfb with a fresh --iv for each message do not
  --bits 128|192|256   the key length (default 128)
  --iv HEX             the 16-byte initialisation vector as 32 hex digits;
                       required for cbc and cfb, refused for ecb
  --key-file FILE      the key as 32, 48 or 64 hex digits for 128, 192 or
                       256 bits (default: the file named by QUARN_KEY_FILE);
                       a key of another length is refused, naming the
                       --bits that takes it
  --force              write the output even to a terminal
  -h, --help           show this text

No padding is added or removed: IN must be a whole number of 16-byte blocks;
a regular IN that is not is refused before it is read, a stream at its end.
IN may be '-', of any size: it is read 1 MiB at a time, cbc and cfb carrying
their chain from piece to piece.
)";

const char kEncrypt[] =
    R"(usage: quarn encrypt --mode ecb|cbc|cfb [--bits 128|192|256] [--iv HEX]
                     [--key-file FILE] [--force] IN OUT

Encrypts IN with AES and writes the ciphertext to OUT.
)";

const char kDecrypt[] =
    R"(usage: quarn decrypt --mode ecb|cbc|cfb [--bits 128|192|256] [--iv HEX]
                     [--key-file FILE] [--force] IN OUT

Decrypts IN with AES and writes the plaintext to OUT.
)";

const char kSha256[] = R"(usage: quarn sha256 [OPTION]... [FILE]...

Prints or checks SHA-256 digests as GNU sha256sum does, in the same formats,
with the same messages and exit statuses. With no FILE, or when FILE is -,
reads standard input.

  -b, --binary          mark the lines with '*' (binary and text are the same)
  -c, --check           read digests from the FILEs and check them
      --tag             print BSD-style lines: SHA256 (FILE) = DIGEST
  -t, --text            mark the lines with ' ' (the default)
  -z, --zero            end each line with NUL, not newline, and do not
                        escape file names
  -j, --jobs N          hash on N threads (default, and with 0: one per CPU
                        this process may run on, at most {DEFAULT_JOBS_CAP})
      --progress        show the progress even where standard error is no
                        terminal (a line every few seconds); not with -c
      --no-progress     never show the progress

Only when checking:
      --ignore-missing  neither fail nor report files that do not exist
      --quiet           do not print OK for each file that matches
      --status          print nothing; the exit status tells
      --strict          fail on lines that are not properly formatted
  -w, --warn            warn about each line that is not properly formatted
  -h, --help            show this text

A name with a backslash, newline or carriage return is printed escaped
(\\, \n, \r) on a line that starts with a backslash.

Files are hashed on several threads at once and reported in the order
given (checking: in the order of the lines), so the output, the messages
and the exit status are the same for every N. Standard input, and a FILE
that is the command's own standard output or error, are read in their
turn; pipes, FIFOs and character devices one at a time; files on a
rotational disk (queue/rotational of its sysfs entry) one at a time per
disk. Small files are read together into a job's buffer and hashed side
by side in one call. Memory is fixed per job: a 1 MiB read buffer, which
also holds such a batch, and a 256 KiB stack, with at most {QUEUED_PER_JOB} files (or
batches of up to {BATCH_FILES} small ones) per job waiting to be reported.

Printing digests for more than a second shows the progress on standard
error when that is a terminal: the files and bytes done of their total, the
rate and the time left, redrawn in place and erased at the end. A check
(-c) never shows it: its report is the account of the work.

Exit status: 0 when every file was read (and, checking, matched), 1
otherwise, 2 for wrong usage (sha256sum uses 1 for that).
)";

struct CommandHelp {
  const char* name;
  const char* text;
  const char* options;  // a table of further options, or null
  const char* batch;    // what -t, -r and -j do, or null
  bool writesOut;       // the OUT rules apply
  bool usualStatus;     // the usual exit statuses apply
};

const CommandHelp kHelp[] = {
    {"keygen", kKeygen, nullptr, nullptr, false, true},
    {"seal", kSeal, kSealFormat, kBatch, true, true},
    {"open", kOpen, kOpenFormat, kBatch, true, true},
    {"encrypt", kEncrypt, kCipherOptions, nullptr, true, true},
    {"decrypt", kDecrypt, kCipherOptions, nullptr, true, true},
    {"sha256", kSha256, nullptr, nullptr, false, false},
};

// Prints text with each {NAME} in it replaced by the figure of that name,
// taken from the library, so that the help states the limits it enforces.
void printText(const char* text) {
  const struct {
    const char* placeholder;
    uint64_t value;
  } figures[] = {
      {"{MAX_PAYLOAD}", QUARN_MAX_PAYLOAD},
      {"{MIN_CONTAINER}", QUARN_MIN_CONTAINER},
      {"{MAX_CONTAINER}", quarn_sealed_size(QUARN_MAX_PAYLOAD)},
      {"{AUTH_MAX_PAYLOAD}", QUARN_AUTHENTICATED_MAX_PAYLOAD},
      {"{HOLD_BYTES}", kHeldPayloadBytes},
      {"{DEFAULT_JOBS_CAP}", kDefaultJobsCap},
      {"{QUEUED_PER_JOB}", DigestJobs::kQueuedPerJob},
      {"{BATCH_FILES}", DigestJobs::kBatchFiles},
  };
  std::string out = text;
  const std::string progress = "{PROGRESS}";
  if (const size_t at = out.find(progress); at != std::string::npos)
    out.replace(at, progress.size(), kProgress);
  for (const auto& figure : figures)
    for (size_t at; (at = out.find(figure.placeholder)) != std::string::npos;)
      out.replace(at, std::strlen(figure.placeholder),
                  std::to_string(figure.value));
  std::fputs(out.c_str(), stdout);
}

}  // namespace

void printUsage() {
  printText(kOverview);
  printText(kOutputRules);
  printText(kExitStatus);
}

bool printCommandUsage(const std::string& name) {
  for (const CommandHelp& help : kHelp) {
    if (name != help.name) continue;
    printText(help.text);
    if (help.options) printText(help.options);
    if (help.batch) printText(help.batch);
    if (help.writesOut) printText(kOutputRules);
    if (help.usualStatus) printText(kExitStatus);
    return true;
  }
  return false;
}
