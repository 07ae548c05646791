"""The installer's steps, called by a GoogleTest program that lies in the package folder as the
installer does (the steps take every file from their own program's folder), in fresh 32-bit and
64-bit prefixes; then what they left in the prefix's registry and files."""
import glob
import os
import shutil

import pytest

import winebench
from conftest import gtest

STEPS_TESTS = os.path.join(winebench.WIN32_DIR, "tests", "wine", "steps", "vqx_steps_tests.exe")
# The tools the installer copies into the program folder. Until they are built, any small
# program stands in for them: the steps only copy them and point shortcuts at them.
TOOLS = ("Uninstall_VQX-7100.exe", "VQX-7100_ASIO_Config.exe", "VQX-7100_Version.exe")
STAND_IN = os.path.join(winebench.WIN32_DIR, "tools", "wine", "vqxui.exe")

DRIVER = {"win32": "VQX-7100Audio.sys", "win64": "VQX-7100Audio64.sys"}
INF = {"win32": "VQX-7100Audio.inf", "win64": "VQX-7100Audio64.inf"}


@pytest.fixture
def steps(prefix, package):
    """The package folder inside the prefix, with the test program in it; yields the test
    program's Unix path."""
    folder = os.path.join(prefix.drive_c, "VQX-7100 Package")
    shutil.copytree(package, folder)
    for tool in TOOLS:
        if not os.path.exists(os.path.join(folder, tool)):
            shutil.copy2(STAND_IN, os.path.join(folder, tool))
    exe = os.path.join(folder, os.path.basename(STEPS_TESTS))
    shutil.copy2(STEPS_TESTS, exe)
    return exe


def arch_filter(prefix, pattern):
    return pattern.replace("ARCH", "x64" if prefix.arch == "win64" else "x86")


def test_device_list_presence_and_removals(prefix, steps):
    gtest(prefix, steps, "Devices/*:DeviceList.*")
    # Every device entry the tests made is gone again, removed by the steps or by the test.
    enum = r"HKLM\System\CurrentControlSet\Enum\ROOT\VQXTEST"
    left = [key for key in prefix.registry() if key.startswith(enum.lower() + "\\")]
    assert left == []


def test_kernel_driver_lands_in_the_native_drivers_folder(prefix, steps, package):
    gtest(prefix, steps, arch_filter(prefix, "Driver/*ARCH_*"))
    gtest(prefix, steps, "KernelDriverInstall.*")
    native = os.path.join(prefix.drive_c, "windows", "system32", "drivers", DRIVER[prefix.arch])
    assert os.path.getsize(native) == os.path.getsize(os.path.join(package, DRIVER[prefix.arch]))
    if prefix.arch == "win64":
        assert not os.path.exists(os.path.join(prefix.drive_c, "windows", "syswow64", "drivers",
                                               DRIVER["win64"]))


def temporary_infs(prefix):
    return glob.glob(os.path.join(prefix.drive_c, "users", "*", "Temp", "*.inf")) + \
        glob.glob(os.path.join(prefix.drive_c, "windows", "temp", "*.inf"))


def copy_files_entries(path):
    """The CopyFiles entries of an INF file, by section."""
    entries = {}
    section = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line[1:line.index("]")]
            elif "=" in line and line.split("=", 1)[0].strip().lower() == "copyfiles":
                entries[section] = line.split("=", 1)[1].split(";")[0].strip()
    return entries


@pytest.mark.parametrize("version", ["win7", "winxp"])
def test_driver_package_reaches_the_inf_store(prefix, steps, package, version):
    xp = version == "winxp"
    before = prefix.files("windows/inf")
    gtest(prefix, steps, "DriverPackage.*", version=version,
          env={"VQX_EXPECT_OS_CLASS": "5" if xp else "1"})
    added, _, _ = winebench.diff(before, prefix.files("windows/inf"))
    staged = [a for a in added if a.endswith(".inf")]
    assert staged, added
    package_inf = os.path.join(prefix.drive_c, staged[0])
    for path in staged:
        entries = copy_files_entries(os.path.join(prefix.drive_c, path))
        assert entries, path
        if xp:
            assert set(entries.values()) == {""}, (path, entries)
    if not xp:
        original = os.path.join(package, INF[prefix.arch])
        assert os.path.getsize(package_inf) == os.path.getsize(original)
    assert temporary_infs(prefix) == []
