"""The release folder as tools/package.sh gathers it: exactly the ten files the installer
expects beside itself and a zip of them, every PE file of the right kind with the package
version, the drivers without debugging sections and with a valid checksum."""
import os
import re
import shutil
import subprocess
import zipfile

import pytest

import lifecycle
import peimage
from lifecycle import release, release_tool  # noqa: F401 (the fixture)

# The package files: what each is, as the loader sees it (None: not a PE file).
PACKAGE = [
    ("Install_VQX-7100.exe", "x86", "windows"),
    ("VqxInstRes.dll", "x86", "windows"),
    ("Uninstall_VQX-7100.exe", "x86", "windows"),
    ("VQX-7100_ASIO_Config.exe", "x86", "windows"),
    ("VQX-7100_Version.exe", "x86", "windows"),
    ("VQX-7100_ASIO.dll", "x86", "windows"),
    ("VQX-7100Audio.sys", "x86", "native"),
    ("VQX-7100Audio64.sys", "x64", "native"),
    ("VQX-7100Audio.inf", None, None),
    ("VQX-7100Audio64.inf", None, None),
]
NAMES = [name for name, _, _ in PACKAGE]


def test_the_release_takes_the_layouts_ten_package_files():
    assert sorted(release_tool.package_files()) == sorted(NAMES)


def test_folder_holds_exactly_the_package_and_its_zip(release):
    lifecycle.need(release, *NAMES)
    assert not release.problems, release.problems
    zip_name = os.path.basename(release.zip)
    assert sorted(os.listdir(release.folder)) == sorted(NAMES + [zip_name])
    with zipfile.ZipFile(release.zip) as archive:
        assert sorted(archive.namelist()) == sorted(NAMES), "the zip holds the ten files, no folder"
        for name in NAMES:
            with open(os.path.join(release.folder, name), "rb") as f:
                assert archive.read(name) == f.read(), name


PE_FILES = [p for p in PACKAGE if p[1]]


@pytest.mark.parametrize("name,machine,subsystem", PE_FILES, ids=[p[0] for p in PE_FILES])
def test_pe_file_kind_version_and_checksum(release, name, machine, subsystem):
    lifecycle.need(release, name)
    path = os.path.join(release.folder, name)
    image = peimage.PeImage.read(path)
    assert (image.machine, image.subsystem) == (machine, subsystem)
    assert release_tool.check_pe(path, release_tool.version()[0]) == []


def test_checks_catch_debugging_sections_a_wrong_version_a_broken_checksum(release, tmp_path):
    version = release_tool.version()[0]
    shipped = os.path.join(release.folder, "VQX-7100Audio64.sys")
    with_debug = tmp_path / "with-debug.sys"
    (tmp_path / "info").write_bytes(b"\0" * 64)
    subprocess.run(["x86_64-w64-mingw32-objcopy", "--add-section", f".debug_info={tmp_path / 'info'}",
                    shipped, str(with_debug)], check=True)
    assert any("debugging sections" in p for p in release_tool.check_pe(str(with_debug), version))

    with open(shipped, "rb") as f:
        data = f.read()
    wrong_version = data.replace(version.encode("utf-16-le"), "1.299.000.000".encode("utf-16-le"))
    flipped = bytearray(data)
    flipped[0x400] ^= 0xFF  # a byte of the first section
    for what, content in (("ProductVersion", wrong_version), ("checksum", bytes(flipped))):
        path = tmp_path / what
        path.write_bytes(content)
        assert any(p.startswith(what) for p in release_tool.check_pe(str(path), version)), what


def test_a_missing_file_is_named_and_no_zip_is_made(release, tmp_path):
    source = tmp_path / "built"
    shutil.copytree(release.folder, source)
    os.unlink(source / "VQX-7100_ASIO.dll")
    missing, problems = release_tool.build(str(tmp_path / "dist"), [str(source)])
    assert "VQX-7100_ASIO.dll" in missing and not problems
    assert not any(n.endswith(".zip") for n in os.listdir(tmp_path / "dist"))


def test_readme_layout_lists_only_folders_that_exist():
    with open(os.path.join(lifecycle.ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    layout = text.split("## Layout", 1)[1].split("\n## ", 1)[0]
    listed = re.findall(r"(?:^    |  )([a-z][\w.-]*/)(?=\s)", layout, re.M)
    assert listed, "no folders found in the README's layout"
    missing = [folder for folder in listed if not os.path.isdir(os.path.join(lifecycle.ROOT, folder))]
    assert not missing, f"the README's layout lists folders that do not exist: {missing}"
