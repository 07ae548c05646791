"""Every user-mode file of the package is a 32-bit PE file of the right kind and carries the
package's one product version, as Windows' version functions read it."""
import os
import re
import subprocess

import pytest

import winebench
from conftest import version_text

USER_MODE = [
    # file, kind
    ("VqxInstRes.dll", "dll"),
    ("VQX-7100_ASIO.dll", "dll"),
]


def objdump(path):
    return subprocess.run(["i686-w64-mingw32-objdump", "-p", path], check=True,
                          capture_output=True, text=True).stdout


@pytest.mark.parametrize("name,kind", USER_MODE)
def test_user_mode_files_are_pe32_i386(package, name, kind):
    headers = objdump(os.path.join(package, name))
    assert "file format pei-i386" in headers
    characteristics = int(re.search(r"^Characteristics\s+0x([0-9a-f]+)", headers, re.M).group(1), 16)
    assert bool(characteristics & 0x2000) == (kind == "dll"), "IMAGE_FILE_DLL"
    subsystem = "Windows GUI" if kind in ("dll", "gui") else "Windows CUI"
    assert re.search(r"^Subsystem\s+\S+\s+\(" + subsystem + r"\)", headers, re.M), headers
    assert re.search(r"^MajorSubsystemVersion\s+5$", headers, re.M), "runs from Windows 2000 on"
    dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", headers)}
    assert not {d for d in dlls if d.startswith(("libgcc", "libstdc", "libwinpthread"))}, dlls


def test_language_library_exports_ordinals_only(package):
    headers = objdump(os.path.join(package, "VqxInstRes.dll"))
    table = headers.split("Export Address Table -- Ordinal Base", 1)[1].split("[Ordinal/Name Pointer]")[0]
    ordinals = sorted(int(m) for m in re.findall(r"\+base\[\s*(\d+)\]", table))
    assert ordinals == [1, 8, 9, 10, 11]
    names = headers.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0].strip()
    assert names == "", f"exported names: {names}"


def test_asio_library_exports_the_com_entry_points(package):
    headers = objdump(os.path.join(package, "VQX-7100_ASIO.dll"))
    names = headers.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    assert sorted(re.findall(r"\]\s+(\S+)", names)) == ["DllCanUnloadNow", "DllGetClassObject"]


def test_every_binary_carries_the_product_version(package, prefix32):
    files = sorted(n for n in os.listdir(package) if n.lower().endswith((".dll", ".exe", ".sys")))
    assert {"VqxInstRes.dll", "VQX-7100_ASIO.dll", "VQX-7100Audio.sys", "VQX-7100Audio64.sys"} <= set(files)
    for name in files:
        status, out = prefix32.ui("version", winebench.unix_to_windows(os.path.join(package, name)))
        assert status == 0, f"{name}: {out}"
        # Under both blocks readers use: 040904B0 (Windows, the version utility) and 04090000
        # (the installer's own).
        blocks = dict(re.findall(r"StringFileInfo\\(\w+)\\ProductVersion=(\S+)", out))
        assert blocks == {"040904B0": version_text(), "04090000": version_text()}, f"{name}: {out}"
