"""The two driver files are real kernel-mode PE images: the right machine, the native subsystem,
DriverEntry as the entry point, the package version, and imports from kernel-mode modules only."""
import os
import re
import subprocess

import pytest

WIN32_DIR = os.environ.get("VQX_WIN32_DIR", "build/win32")
WIN64_DIR = os.environ.get("VQX_WIN64_DIR", "build/win64")
KERNEL_MODULES = {"ntoskrnl.exe", "hal.dll", "portcls.sys", "usbd.sys", "ks.sys"}

DRIVERS = [
    # path, objdump, file format, entry symbol
    (os.path.join(WIN32_DIR, "dist", "VQX-7100Audio.sys"), "i686-w64-mingw32-objdump", "pei-i386",
     "_DriverEntry@8"),
    (os.path.join(WIN64_DIR, "dist", "VQX-7100Audio64.sys"), "x86_64-w64-mingw32-objdump",
     "pei-x86-64", "DriverEntry"),
]


def objdump(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def version_text():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join(root, "VERSION"), encoding="ascii") as f:
        return f.readline().strip()


@pytest.mark.parametrize("path,tool,fmt,entry", DRIVERS, ids=["x86", "x64"])
def test_driver_is_native_kernel_image(path, tool, fmt, entry):
    assert os.path.isfile(path), f"expected the driver at {path}"
    headers = objdump(tool, "-p", path)
    assert f"file format {fmt}" in headers
    assert re.search(r"^Subsystem\s+00000001\s+\(NT native\)", headers, re.M), headers

    dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", headers)}
    assert dlls, "a driver that imports nothing cannot reach PortCls"
    assert dlls <= KERNEL_MODULES, f"user-mode or run-time imports: {sorted(dlls - KERNEL_MODULES)}"
    assert "portcls.sys" in dlls

    entry_rva = int(re.search(r"^AddressOfEntryPoint\s+([0-9a-f]+)", headers, re.M).group(1), 16)
    image_base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", headers, re.M).group(1), 16)
    symbols = objdump(tool.replace("objdump", "nm"), path)
    match = re.search(r"^([0-9a-f]+) T " + re.escape(entry) + r"$", symbols, re.M)
    assert match, f"symbol {entry} not found"
    assert int(match.group(1), 16) == image_base + entry_rva, "entry point is not DriverEntry"


@pytest.mark.parametrize("path,tool,fmt,entry", DRIVERS, ids=["x86", "x64"])
def test_driver_carries_package_version(path, tool, fmt, entry):
    with open(path, "rb") as f:
        image = f.read()
    wanted = version_text().encode("utf-16-le")
    assert wanted in image, f"product version {version_text()} not in {path}"
