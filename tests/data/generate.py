#!/usr/bin/env python3
"""Writes the known-answer files in this directory.

    python3 tests/data/generate.py

The expected values come from implementations independent of quarn: AES
from the `openssl enc` command, SHA-256 from Python's hashlib. The script is
not part of the build; the files it writes are committed, and the tests read
them (known_answer_files_test.cpp).

File format: '#' lines are comments; records are groups of "NAME = hex"
lines separated by blank lines.
"""

import hashlib
import os
import ssl
import subprocess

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


def main():
    gfsbox()
    keysbox()
    varkey()
    vartxt()
    mmt("ecb", "aes_ecb_mmt.txt", "ECB")
    mmt("cbc", "aes_cbc_mmt.txt", "CBC")
    mmt("cfb", "aes_cfb128_mmt.txt", "CFB128")
    sha256_monte_carlo()


if __name__ == "__main__":
    main()
