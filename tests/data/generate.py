#!/usr/bin/env python3
"""Writes the known-answer files in this directory.

    python3 tests/data/generate.py

    python3 tests/data/generate.py sha512.txt hmac_sha512.txt

The expected values come from implementations independent of quarn: AES
from the `openssl enc` command, SHA-256 and SHA-512 from Python's hashlib,
HMAC-SHA-512 from Python's hmac, HKDF-Expand from the few lines below over
Python's hmac. The script is not part of the build; the files it writes are
committed, and the tests read them (known_answer_files_test.cpp,
derivation_test.cpp). Named files are written alone; with no names, all.

File format: '#' lines are comments; records are groups of "NAME = hex"
lines separated by blank lines.
"""

import hashlib
import hmac
import os
import ssl
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KEY_BITS = (128, 192, 256)
BLOCK = 16


def openssl_version():
    return subprocess.run(["openssl", "version"], check=True,
                          capture_output=True, text=True).stdout.strip()


def encrypt(mode, key, iv, plaintext):
    """AES in ECB, CBC or CFB128 ("cfb" to openssl), no padding."""
    command = ["openssl", "enc", f"-aes-{8 * len(key)}-{mode}", "-nopad",
               "-K", key.hex()]
    if iv is not None:
        command += ["-iv", iv.hex()]
    ciphertext = subprocess.run(command, input=plaintext, check=True,
                                capture_output=True).stdout
    assert len(ciphertext) == len(plaintext)
    return ciphertext


def chosen_bytes(label, n):
    """n bytes fixed by the label: SHA-256 of label and a counter."""
    out = b""
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(f"{label}/{counter}".encode()).digest()
        counter += 1
    return out[:n]


def leading_ones(i, n_bytes):
    """n_bytes bytes whose first i bits are one, the rest zero."""
    bits = 8 * n_bytes
    return (((1 << i) - 1) << (bits - i)).to_bytes(n_bytes, "big")


def write(name, header, records):
    with open(os.path.join(HERE, name), "w") as f:
        for line in header:
            f.write(f"# {line}\n" if line else "#\n")
        for record in records:
            f.write("\n")
            for field, value in record:
                f.write(f"{field} = {value}\n")


def aes_header(title, structure):
    return [title, ""] + structure + [
        "",
        "Ciphertexts computed by generate.py in this directory with",
        f"`openssl enc`: {openssl_version()}.",
    ]


def aes_record(count, key, iv, plaintext, ciphertext):
    fields = [("COUNT", str(count)), ("KEY", key.hex())]
    if iv is not None:
        fields.append(("IV", iv.hex()))
    fields += [("PLAINTEXT", plaintext.hex()),
               ("CIPHERTEXT", ciphertext.hex())]
    return fields


def ecb_cases(cases):
    """Records for (key, plaintext) pairs, numbered per key length."""
    records = []
    counts = {}
    for key, plaintext in cases:
        count = counts.get(len(key), 0)
        counts[len(key)] = count + 1
        records.append(aes_record(count, key, None, plaintext,
                                  encrypt("ecb", key, None, plaintext)))
    return records


def gfsbox():
    cases = [(bytes(bits // 8), chosen_bytes(f"gfsbox/{bits}/{i}", BLOCK))
             for bits in KEY_BITS for i in range(8)]
    write("aes_ecb_gfsbox.txt", aes_header(
        "AES ECB, GFSbox structure: the zero key, chosen plaintexts.",
        ["The plaintexts are not the published GFSbox list: each is the",
         "first 16 bytes of SHA-256(\"gfsbox/<key bits>/<count>/0\"), 8",
         "per key length."]), ecb_cases(cases))


def keysbox():
    cases = [(chosen_bytes(f"keysbox/{bits}/{i}", bits // 8), bytes(BLOCK))
             for bits in KEY_BITS for i in range(16)]
    write("aes_ecb_keysbox.txt", aes_header(
        "AES ECB, KeySbox structure: chosen keys, the zero plaintext.",
        ["The keys are not the published KeySbox list: each is the first",
         "<key bits>/8 bytes of SHA-256(\"keysbox/<key bits>/<count>/0\"),",
         "16 per key length."]), ecb_cases(cases))


def varkey():
    cases = [(leading_ones(i, bits // 8), bytes(BLOCK))
             for bits in KEY_BITS for i in range(1, bits + 1)]
    write("aes_ecb_varkey.txt", aes_header("AES ECB, VarKey.", [
        "The zero plaintext under every key whose first i bits are one and",
        "the rest zero, i = 1 .. key bits (COUNT = i-1)."]), ecb_cases(cases))


def vartxt():
    cases = [(bytes(bits // 8), leading_ones(i, BLOCK))
             for bits in KEY_BITS for i in range(1, 8 * BLOCK + 1)]
    write("aes_ecb_vartxt.txt", aes_header("AES ECB, VarTxt.", [
        "Under the zero key, every plaintext whose first i bits are one and",
        "the rest zero, i = 1 .. 128 (COUNT = i-1)."]), ecb_cases(cases))


def mmt(mode, name, title):
    records = []
    for bits in KEY_BITS:
        for count in range(10):
            label = f"mmt/{mode}/{bits}/{count}"
            key = chosen_bytes(label + "/key", bits // 8)
            iv = None if mode == "ecb" else chosen_bytes(label + "/iv", BLOCK)
            plaintext = chosen_bytes(label + "/plaintext", BLOCK * (count + 1))
            records.append(aes_record(count, key, iv, plaintext,
                                      encrypt(mode, key, iv, plaintext)))
    write(name, aes_header(f"AES {title}, multi-block messages.", [
        "COUNT = i holds i+1 blocks, i = 0 .. 9, for each key length. Key,",
        "iv and plaintext are chosen: the bytes of",
        "SHA-256(\"mmt/<mode>/<key bits>/<count>/<key|iv|plaintext>/<n>\")",
        "for n = 0, 1, ..., cut to length."]), records)


def sha256_monte_carlo():
    seed = chosen_bytes("sha256 monte carlo seed", 32)
    records = [[("SEED", seed.hex())]]
    for count in range(100):
        md = [seed, seed, seed]
        for _ in range(1000):
            md = md[1:] + [hashlib.sha256(md[0] + md[1] + md[2]).digest()]
        seed = md[-1]
        records.append([("COUNT", str(count)), ("MD", seed.hex())])
    write("sha256_monte.txt", [
        "SHA-256 Monte Carlo test: from SEED, for COUNT = 0 .. 99:",
        "  MD0 = MD1 = MD2 = SEED;",
        "  MDi = SHA-256(MD(i-3) || MD(i-2) || MD(i-1)) for i = 3 .. 1002;",
        "  MD = SEED = MD1002.",
        "",
        "The seed is chosen: SHA-256(\"sha256 monte carlo seed/0\").",
        "Digests computed by generate.py in this directory with Python's",
        f"hashlib ({ssl.OPENSSL_VERSION} beneath it).",
    ], records)


# The FIPS 180-4 example messages (NIST's examples for SHA-512): "abc",
# the 896-bit two-block message and one million times "a".
FIPS_EXAMPLES = [
    (b"abc", 1),
    (b"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
     b"ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", 1),
    (b"a", 1000000),
]
# Message lengths at the edges of the padding: the length field fits in the
# last block up to 111 waiting bytes, needs one more block from 112.
SHA512_EDGE_LENGTHS = (0, 1, 111, 112, 113, 127, 128, 129, 239, 240, 255, 256,
                       1000)


def sha512_answers():
    records = []
    for message, repeat in FIPS_EXAMPLES:
        records.append([("MESSAGE", message.hex()), ("REPEAT", str(repeat)),
                        ("DIGEST", hashlib.sha512(message * repeat).hexdigest())])
    for n in SHA512_EDGE_LENGTHS:
        message = chosen_bytes(f"sha512/{n}", n)
        records.append([("MESSAGE", message.hex()), ("REPEAT", "1"),
                        ("DIGEST", hashlib.sha512(message).hexdigest())])
    write("sha512.txt", [
        "SHA-512: the digest of MESSAGE repeated REPEAT times.",
        "",
        "The first three are the FIPS 180-4 example messages (\"abc\", the",
        "896-bit two-block message, one million times \"a\"); the others are",
        "chosen, of lengths at the padding's edges: the bytes of",
        "SHA-256(\"sha512/<length>/<n>\") for n = 0, 1, ..., cut to length.",
        "Digests computed by generate.py in this directory with Python's",
        f"hashlib ({ssl.OPENSSL_VERSION} beneath it).",
    ], records)


# RFC 4231's test cases 1-7 for HMAC-SHA-512: (key, data, MAC bytes kept).
# Case 5 keeps the first 128 bits of the MAC, as the RFC does.
RFC4231_CASES = [
    (bytes([0x0b] * 20), b"Hi There", 64),
    (b"Jefe", b"what do ya want for nothing?", 64),
    (bytes([0xaa] * 20), bytes([0xdd] * 50), 64),
    (bytes(range(1, 26)), bytes([0xcd] * 50), 64),
    (bytes([0x0c] * 20), b"Test With Truncation", 16),
    (bytes([0xaa] * 131),
     b"Test Using Larger Than Block-Size Key - Hash Key First", 64),
    (bytes([0xaa] * 131),
     b"This is a test using a larger than block-size key and a larger "
     b"than block-size data. The key needs to be hashed before being "
     b"used by the HMAC algorithm.", 64),
]
# Key lengths at the edge of a block (a longer key is hashed first).
HMAC_EDGE_KEY_LENGTHS = (0, 16, 127, 128, 129, 300)


def hmac_sha512_answers():
    records = []
    cases = list(RFC4231_CASES)
    for n in HMAC_EDGE_KEY_LENGTHS:
        cases.append((chosen_bytes(f"hmac/key/{n}", n),
                      chosen_bytes(f"hmac/data/{n}", 200), 64))
    for count, (key, data, kept) in enumerate(cases, 1):
        mac = hmac.new(key, data, hashlib.sha512).digest()[:kept]
        records.append([("COUNT", str(count)), ("KEY", key.hex()),
                        ("DATA", data.hex()), ("MAC", mac.hex())])
    write("hmac_sha512.txt", [
        "HMAC-SHA-512. COUNT = 1 .. 7 are RFC 4231's test cases 1-7 (keys and",
        "data as the RFC gives them; case 5 keeps the first 128 bits of the",
        "MAC, as the RFC does). COUNT = 8 .. 13 are chosen keys of 0, 16, 127,",
        "128, 129 and 300 bytes: SHA-256(\"hmac/key/<length>/<n>\") for",
        "n = 0, 1, ..., with 200 bytes of data from \"hmac/data/<length>\".",
        "MACs computed by generate.py in this directory with Python's hmac",
        f"({ssl.OPENSSL_VERSION} beneath it); those of RFC 4231 agree with",
        "the RFC's.",
    ], records)


def hkdf_expand(prk, info, length):
    """RFC 5869's Expand with HMAC-SHA-512, over Python's hmac."""
    okm, block, counter = b"", b"", 1
    while len(okm) < length:
        block = hmac.new(prk, block + info + bytes([counter]),
                         hashlib.sha512).digest()
        okm += block
        counter += 1
    return okm[:length]


# (PRK length, info, L): the key derivation's own shape, and lengths around
# the HMAC's 64-byte blocks up to the largest, 255 blocks.
HKDF_CASES = [
    (16, b"c2sp.org/chunked-encryption@v1+AEAD_AES_128_GCM\x00"
         + chosen_bytes("hkdf/salt", 24), 60),
    (16, b"c2sp.org/chunked-encryption@v1+AEAD_AES_128_GCM\x00"
         + chosen_bytes("hkdf/salt", 24) + b"a context", 60),
    (64, b"", 1),
    (64, b"info", 64),
    (32, b"info", 65),
    (200, chosen_bytes("hkdf/info", 300), 200),
    (16, b"", 255 * 64),
]


def hkdf_sha512_answers():
    records = []
    for count, (prk_length, info, length) in enumerate(HKDF_CASES, 1):
        prk = chosen_bytes(f"hkdf/prk/{count}", prk_length)
        records.append([("COUNT", str(count)), ("PRK", prk.hex()),
                        ("INFO", info.hex()), ("L", str(length)),
                        ("OKM", hkdf_expand(prk, info, length).hex())])
    write("hkdf_sha512_expand.txt", [
        "HKDF-Expand (RFC 5869, section 2.3) with HMAC-SHA-512: OKM is the",
        "first L bytes of T(1) || T(2) || ..., T(i) = HMAC(PRK, T(i-1) ||",
        "INFO || i). PRK is chosen: SHA-256(\"hkdf/prk/<count>/<n>\") for",
        "n = 0, 1, ..., cut to length. COUNT = 1 and 2 have the shape of the",
        "chunked format's key derivation (a 16-byte key, its info with a",
        "chosen salt, with and without a context, L = 60).",
        "OKM computed by generate.py in this directory with Python's hmac",
        f"({ssl.OPENSSL_VERSION} beneath it).",
    ], records)


GENERATORS = {
    "aes_ecb_gfsbox.txt": gfsbox,
    "aes_ecb_keysbox.txt": keysbox,
    "aes_ecb_varkey.txt": varkey,
    "aes_ecb_vartxt.txt": vartxt,
    "aes_ecb_mmt.txt": lambda: mmt("ecb", "aes_ecb_mmt.txt", "ECB"),
    "aes_cbc_mmt.txt": lambda: mmt("cbc", "aes_cbc_mmt.txt", "CBC"),
    "aes_cfb128_mmt.txt": lambda: mmt("cfb", "aes_cfb128_mmt.txt", "CFB128"),
    "sha256_monte.txt": sha256_monte_carlo,
    "sha512.txt": sha512_answers,
    "hmac_sha512.txt": hmac_sha512_answers,
    "hkdf_sha512_expand.txt": hkdf_sha512_answers,
}


def main():
    for name in sys.argv[1:] or GENERATORS:
        GENERATORS[name]()


if __name__ == "__main__":
    main()
