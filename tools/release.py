#!/usr/bin/env python3
"""Gathers the release folder: the package's ten files as the installer expects them beside
itself, the driver files stripped of their debugging sections (checksum kept valid), every PE
file checked for the package version, and VQX-7100-<version>.zip of them; prints what it built.

usage: release.py DIST SOURCE_DIR...

The list of package files is the one the programs use, the package-files table of
common/VqxLayout.h. Files missing from every SOURCE_DIR are named, and no zip is made: exit
status 1. A file that fails a check (version, debugging sections, checksum): exit status 2.
"""
import os
import re
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peimage  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAYOUT_HEADER = os.path.join(ROOT, "common", "VqxLayout.h")
STRIP = {"x86": "i686-w64-mingw32-strip", "x64": "x86_64-w64-mingw32-strip"}
PE_SUFFIXES = (".exe", ".dll", ".sys")


def package_files():
    """The package files in the order of the layout header's table."""
    with open(LAYOUT_HEADER, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"// ---- Package files.*?\n(.*?)\n// ----", text, re.S)
    if not section:
        raise SystemExit(f"release: no package-files table in {LAYOUT_HEADER}")
    names = re.findall(r'inline constexpr WCHAR k\w+\[\]\s*=\s*L"([^"]+)";', section.group(1))
    if not names:
        raise SystemExit(f"release: the package-files table of {LAYOUT_HEADER} is empty")
    return names


def version():
    """(version text, release date as (year, month, day)) from VERSION."""
    with open(os.path.join(ROOT, "VERSION"), encoding="ascii") as f:
        text, date = (line.strip() for line in f.read().splitlines()[:2])
    month, day, year = (int(part) for part in date.split("/"))
    return text, (year, month, day)


def zip_name(version_text):
    return f"VQX-7100-{version_text}.zip"


def strip_debugging(path, machine):
    """Removes the debugging sections and symbols, then sets the header checksum the loader
    checks for drivers (strip does not promise to keep it)."""
    subprocess.run([STRIP[machine], "--strip-all", path], check=True)
    image = peimage.PeImage.read(path)
    checksum = image.computed_checksum()
    with open(path, "r+b") as f:
        f.seek(image.checksum_offset)
        f.write(checksum.to_bytes(4, "little"))


def check_pe(path, version_text):
    """Problems of one PE file of the release, as texts (none: sound)."""
    image = peimage.PeImage.read(path)
    problems = []
    fixed, products = image.version()
    numbers = ".".join(str(int(part)) for part in version_text.split("."))
    if fixed != numbers:
        problems.append(f"file version {fixed}, not {numbers}")
    if set(products.values()) != {version_text} or not {"040904B0", "04090000"} <= set(products):
        problems.append(f"ProductVersion {products}, not {version_text} in 040904B0 and 04090000")
    if image.debug_sections:
        problems.append(f"debugging sections {image.debug_sections}")
    if not image.checksum_valid:
        problems.append(f"checksum 0x{image.stored_checksum:08x}, computed "
                        f"0x{image.computed_checksum():08x}")
    return problems


def inf_version(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        match = re.search(r"^\s*DriverVer\s*=\s*[^,]*,\s*(\S+)", f.read(), re.M)
    return match.group(1) if match else "?"


def describe(path):
    """One row of the table: file, machine, subsystem, version, size."""
    name = os.path.basename(path)
    size = os.path.getsize(path)
    if name.lower().endswith(PE_SUFFIXES):
        image = peimage.PeImage.read(path)
        products = image.version()[1]
        return name, image.machine, image.subsystem, products.get("040904B0", "?"), size
    if name.lower().endswith(".inf"):
        return name, "-", "INF", inf_version(path), size
    return name, "-", "zip", "-", size


def print_table(rows):
    header = ("file", "machine", "subsystem", "version", "size")
    widths = [max(len(str(row[i])) for row in [header, *rows]) for i in range(5)]
    for row in [header, *rows]:
        cells = [str(cell).ljust(width) for cell, width in zip(row, widths)]
        cells[4] = str(row[4]).rjust(widths[4])
        print("  ".join(cells).rstrip())


def write_zip(dist, names, version_text, date):
    """A reproducible zip: the files at its top level, in table order, dated by the release."""
    path = os.path.join(dist, zip_name(version_text))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=(*date, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(os.path.join(dist, name), "rb") as f:
                archive.writestr(info, f.read())
    return path


def build(dist, sources, out=sys.stdout):
    """Fills dist; returns (missing names, {name: problems})."""
    names = package_files()
    version_text, date = version()
    shutil.rmtree(dist, ignore_errors=True)
    os.makedirs(dist)
    missing = []
    for name in names:
        found = next((os.path.join(s, name) for s in sources if os.path.isfile(os.path.join(s, name))), None)
        if not found:
            missing.append(name)
            continue
        target = os.path.join(dist, name)
        shutil.copyfile(found, target)
        if name.lower().endswith(".sys"):
            strip_debugging(target, peimage.PeImage.read(target).machine)
    problems = {name: check_pe(os.path.join(dist, name), version_text)
                for name in names if name not in missing and name.lower().endswith(PE_SUFFIXES)}
    problems = {name: p for name, p in problems.items() if p}
    if not missing and not problems:
        write_zip(dist, names, version_text, date)
    return missing, problems


def main(argv):
    if len(argv) < 2 or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if argv[:1] in (["-h"], ["--help"]) else 2
    dist, sources = argv[0], argv[1:]
    missing, problems = build(dist, sources)
    # The package files in the layout's order, then the zip.
    order = {name: i for i, name in enumerate(package_files())}
    rows = [describe(os.path.join(dist, name))
            for name in sorted(os.listdir(dist), key=lambda n: (order.get(n, len(order)), n))]
    print_table(rows)
    for name, texts in problems.items():
        for text in texts:
            print(f"release: {name}: {text}", file=sys.stderr)
    if missing:
        print(f"release: not built, so not in {dist}: {', '.join(missing)}", file=sys.stderr)
        print(f"release: {dist} is incomplete ({len(rows)} of {len(package_files())} files) "
              f"and has no zip", file=sys.stderr)
        return 1
    return 2 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
