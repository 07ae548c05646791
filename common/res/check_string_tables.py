#!/usr/bin/env python3
"""Checks a compiled string-table resource file (.res): it must carry exactly the package's
twelve languages, and every language must define the same text numbers.

Usage: check_string_tables.py FILE.res STAMP [MAY_BE_EMPTY]

MAY_BE_EMPTY is a comma-separated list of text numbers that are empty (so absent from the
compiled tables) in some languages and not in others: a string table cannot tell an empty text
from a missing one, so these are left out of the comparison.
"""
import struct
import sys

LANGUAGES = {
    1028: "Chinese (Traditional)", 1031: "German", 1033: "English", 1036: "French",
    1040: "Italian", 1041: "Japanese", 1042: "Korean", 1043: "Dutch", 1049: "Russian",
    2052: "Chinese (Simplified)", 2070: "Portuguese", 3082: "Spanish",
}
RT_STRING = 6


def read_id(data, pos):
    """A resource type or name: 0xFFFF and a number, or a NUL-terminated UTF-16 name."""
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def string_numbers(path):
    """{language: {text number: text}} of every RT_STRING resource in the file."""
    with open(path, "rb") as f:
        data = f.read()
    tables = {}
    pos = 0
    while pos + 8 <= len(data):
        data_size, header_size = struct.unpack_from("<II", data, pos)
        rtype, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        p = (p + 3) & ~3
        _, _, language = struct.unpack_from("<IHH", data, p)
        body = data[pos + header_size:pos + header_size + data_size]
        pos = (pos + header_size + data_size + 3) & ~3
        if rtype != RT_STRING:
            continue
        table = tables.setdefault(language, {})
        q = 0
        for entry in range(16):
            (length,) = struct.unpack_from("<H", body, q)
            text = body[q + 2:q + 2 + 2 * length].decode("utf-16-le")
            q += 2 + 2 * length
            if length:
                table[(name - 1) * 16 + entry] = text
    return tables


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    path, stamp = sys.argv[1:3]
    may_be_empty = {int(n) for n in sys.argv[3].split(",") if n} if len(sys.argv) == 4 else set()
    tables = string_numbers(path)
    errors = []
    for language in sorted(set(LANGUAGES) - set(tables)):
        errors.append(f"no string table for {language} ({LANGUAGES[language]})")
    for language in sorted(set(tables) - set(LANGUAGES)):
        errors.append(f"string table for {language}, which is not one of the package's languages")
    reference = set(tables.get(1033, {})) - may_be_empty
    for language in sorted(set(tables) & set(LANGUAGES)):
        numbers = set(tables[language]) - may_be_empty
        missing = sorted(reference - numbers)
        extra = sorted(numbers - reference)
        if missing:
            errors.append(f"{language} ({LANGUAGES[language]}) lacks text numbers {missing}")
        if extra:
            errors.append(f"{language} ({LANGUAGES[language]}) has text numbers English lacks: {extra}")
    if errors:
        for e in errors:
            print(f"{path}: {e}", file=sys.stderr)
        sys.exit(1)
    with open(stamp, "w", encoding="ascii") as f:
        f.write(f"{len(reference)} text numbers in {len(tables)} languages\n")


if __name__ == "__main__":
    main()
