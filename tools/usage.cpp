// The text `quarn --help` prints.
#include "usage.h"

#include <cstdio>

namespace {

const char kUsage[] =
    "usage: quarn COMMAND [OPTIONS] ARGS\n"
    "\n"
    "commands:\n"
    "  keygen KEYFILE         write a new random 16-byte key as hex to "
    "KEYFILE\n"
    "                         (mode 0600; an existing file is never replaced)\n"
    "  seal IN OUT            seal the bytes of IN into a container in OUT\n"
    "  open IN OUT            open the container IN and write its payload to "
    "OUT\n"
    "  encrypt IN OUT         encrypt IN with AES (--mode, --bits, --iv)\n"
    "  decrypt IN OUT         decrypt IN with AES (--mode, --bits, --iv)\n"
    "  sha256 [FILE...]       print SHA-256 digests as sha256sum does "
    "(standard\n"
    "                         input when no FILE or '-' is given)\n"
    "  help                   show this text\n"
    "\n"
    "options:\n"
    "  --key-file FILE        the key, as hex digits (32 for seal and open "
    "and\n"
    "                         for 128-bit keys, 48 for 192, 64 for 256); "
    "without\n"
    "                         it the file named by QUARN_KEY_FILE is used\n"
    "  --mode ecb|cbc|cfb     cipher mode for encrypt and decrypt (default "
    "ecb)\n"
    "  --bits 128|192|256     key length for encrypt and decrypt (default "
    "128)\n"
    "  --iv HEX               16-byte initialisation vector as 32 hex digits;\n"
    "                         required for cbc and cfb, refused for ecb\n"
    "  -h, --help             show this text\n"
    "  --version              show the version and the kernel sets in use\n"
    "\n"
    "IN and OUT may be '-' for standard input and output. encrypt and decrypt\n"
    "add no padding: the input must be a whole number of 16-byte blocks.\n";

}  // namespace

void printUsage() { std::fputs(kUsage, stdout); }
