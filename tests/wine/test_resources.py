"""The resource convention's build-time check: a string table that lacks a language, has one
too many, or defines other text numbers than English fails the build with a clear message."""
import os
import subprocess
import sys

import pytest

import winebench

CHECKER = os.path.join(winebench.ROOT, "common", "res", "check_string_tables.py")
MANIFESTS = os.path.join(winebench.ROOT, "common", "res")
LANGUAGES = [1028, 1031, 1033, 1036, 1040, 1041, 1042, 1043, 1049, 2052, 2070, 3082]


def compile_tables(tmp_path, tables):
    """tables: {LANGID: {text number: text}} -> the compiled .res file."""
    rc = ["#include <windows.h>", "#pragma code_page(65001)"]
    for language, texts in tables.items():
        rc.append(f"LANGUAGE {language & 0x3FF}, {language >> 10}")
        rc.append("STRINGTABLE\nBEGIN")
        rc.extend(f'    {number} "{text}"' for number, text in sorted(texts.items()))
        rc.append("END")
    (tmp_path / "strings.rc").write_text("\n".join(rc) + "\n", encoding="utf-8")
    res = tmp_path / "strings.res"
    subprocess.run(["i686-w64-mingw32-windres", "-O", "res", "-c", "65001", "-i",
                    str(tmp_path / "strings.rc"), "-o", str(res)], check=True, capture_output=True)
    return res


def check(tmp_path, tables, may_be_empty=None):
    res = compile_tables(tmp_path, tables)
    stamp = tmp_path / "checked"
    extra = [may_be_empty] if may_be_empty is not None else []
    result = subprocess.run([sys.executable, CHECKER, str(res), str(stamp), *extra],
                            capture_output=True, text=True)
    return result.returncode, result.stderr, stamp.exists()


def full(numbers=(1, 17, 200)):
    return {language: {n: f"text {n} in {language} ünïcödé 日本" for n in numbers} for language in LANGUAGES}


def without(tables, language):
    return {k: v for k, v in tables.items() if k != language}


def with_numbers(tables, language, numbers):
    changed = dict(tables)
    changed[language] = {n: "x" for n in numbers}
    return changed


@pytest.mark.parametrize("name,tables,message", [
    ("complete", full(), None),
    ("a language missing", without(full(), 1041), "no string table for 1041"),
    ("a thirteenth language", {**full(), 1045: {1: "a", 17: "b", 200: "c"}}, "1045"),
    ("a number missing", with_numbers(full(), 1031, (1, 200)), "1031 (German) lacks text numbers [17]"),
    ("an extra number", with_numbers(full(), 2052, (1, 17, 200, 201)), "English lacks: [201]"),
    ("last entry of a block", with_numbers(full(), 3082, (1, 17, 200, 15)), "English lacks: [15]"),
])
def test_string_table_check(tmp_path, name, tables, message):
    status, errors, stamped = check(tmp_path, tables)
    if message is None:
        assert status == 0 and stamped, errors
    else:
        assert status != 0 and not stamped, name
        assert message in errors, errors


@pytest.mark.parametrize("name,may_be_empty,message", [
    ("both listed", "17,200", None),
    ("one of them listed", "17", "3082 (Spanish) has text numbers English lacks: [200]"),
    ("none listed", "", "1041 (Japanese) has text numbers English lacks: [17]"),
])
def test_texts_that_may_be_empty_are_left_out(tmp_path, name, may_be_empty, message):
    # Text 17 is empty in every language but Japanese, text 200 in every one but Spanish.
    tables = {language: {1: "x"} for language in LANGUAGES}
    tables[1041][17] = "y"
    tables[3082][200] = "z"
    status, errors, stamped = check(tmp_path, tables, may_be_empty)
    if message is None:
        assert status == 0 and stamped, errors
    else:
        assert status != 0 and message in errors, errors


@pytest.mark.parametrize("name,level", [("requireAdministrator.manifest", "requireAdministrator"),
                                        ("asInvoker.manifest", "asInvoker")])
def test_manifests_request_their_level_and_name_windows_10(name, level):
    import xml.etree.ElementTree as ET
    root = ET.parse(os.path.join(MANIFESTS, name)).getroot()
    ns = {"v3": "urn:schemas-microsoft-com:asm.v3", "c": "urn:schemas-microsoft-com:compatibility.v1"}
    levels = [e.get("level") for e in root.iter("{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")]
    assert levels == [level]
    supported = {e.get("Id") for e in root.iterfind(".//c:supportedOS", ns)}
    assert "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in supported, "Windows 10"
