"""The installer's steps, called by a GoogleTest program that lies in the package folder as the
installer does (the steps take every file from their own program's folder), in fresh 32-bit and
64-bit prefixes; then what they left in the prefix's registry and files."""
import glob
import os
import re
import shutil
import sys

import pytest

import winebench
from conftest import gtest, version_text

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "asiohost"))
import asiohost  # noqa: E402

STEPS_TESTS = os.path.join(winebench.WIN32_DIR, "tests", "wine", "steps", "vqx_steps_tests.exe")
# The tools the installer copies into the program folder. Until they are built, any small
# program stands in for them: the steps only copy them and point shortcuts at them.
TOOLS = ("Uninstall_VQX-7100.exe", "VQX-7100_ASIO_Config.exe", "VQX-7100_Version.exe")
STAND_IN = os.path.join(winebench.WIN32_DIR, "tools", "wine", "vqxui.exe")

DRIVER = {"win32": "VQX-7100Audio.sys", "win64": "VQX-7100Audio64.sys"}
INF = {"win32": "VQX-7100Audio.inf", "win64": "VQX-7100Audio64.inf"}


def lay_out(prefix, package):
    """The package folder inside the prefix, with the test program in it; returns the test
    program's Unix path."""
    folder = os.path.join(prefix.drive_c, "VQX-7100 Package")
    shutil.copytree(package, folder)
    for tool in TOOLS:
        if not os.path.exists(os.path.join(folder, tool)):
            shutil.copy2(STAND_IN, os.path.join(folder, tool))
    exe = os.path.join(folder, os.path.basename(STEPS_TESTS))
    shutil.copy2(STEPS_TESTS, exe)
    return exe


@pytest.fixture
def steps(prefix, package):
    return lay_out(prefix, package)


def arch_filter(prefix, pattern):
    return pattern.replace("ARCH", "x64" if prefix.arch == "win64" else "x86")


def shortcut_texts(language):
    """Texts 145 and 146 of the language library's string table, formatted as the installer
    formats them."""
    path = os.path.join(winebench.ROOT, "components", "instres", "strings", f"{language}.rc")
    with open(path, encoding="utf-8") as f:
        texts = dict(re.findall(r'^\s*(14[56])\s+"([^"]*)"', f.read(), re.M))
    return {f"VQX_EXPECT_SHORTCUT_{n}": texts[n].replace("%s", "VQX-7100") for n in ("145", "146")}


def test_device_list_driver_copy_registry_asio_and_program_folder(prefix, steps):
    gtest(prefix, steps, arch_filter(prefix, "Devices/*:DeviceList.*:Driver/*ARCH_*:StepRegistry.*:"
                         "Asio/*:AsioRegistrationFailure.*:AsioLibraryCopy.*:ProgramFolderTest.*:"
                         "UninstallEntry.*"),
          env=dict(shortcut_texts(1033), VQX_EXPECT_VERSION=version_text()))
    # Every device entry the tests made is gone again, removed by the steps or by the test.
    enum = r"HKLM\System\CurrentControlSet\Enum\ROOT\VQXTEST"
    left = [key for key in prefix.registry() if key.startswith(enum.lower() + "\\")]
    assert left == []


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


# Windows UI language (Wine's locale) -> the language library's choice.
LANGUAGES = [("de_DE.UTF-8", 1031), ("ja_JP.UTF-8", 1041), ("zh_TW.UTF-8", 1028)]


def test_shortcut_names_in_the_chosen_language(prefix32, package):
    exe = lay_out(prefix32, package)
    for lang, language in LANGUAGES:
        gtest(prefix32, exe, "ProgramFolderTest.ShortcutsAreNamedInTheChosenLanguage",
              env=dict(shortcut_texts(language), LANG=lang))


def test_a_whole_installation_as_the_sequence_makes_it(prefix, steps, package):
    gtest(prefix, steps, "Installation.*")
    after = prefix.registry()
    c = prefix.drive_c
    win64 = prefix.arch == "win64"
    program_files = os.path.join(c, "Program Files (x86)" if win64 else "Program Files")
    program_folder = os.path.join(program_files, "Tamarok", "VQX-7100")
    for tool in TOOLS:
        assert os.path.isfile(os.path.join(program_folder, tool)), tool
    menu = os.path.join(c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                        "Tamarok", "VQX-7100")
    assert sorted(os.listdir(menu)) == ["VQX-7100 ASIO Settings.lnk",
                                        "VQX-7100 Version Information.lnk"]
    assert os.path.isfile(os.path.join(prefix.system32_32bit, "VQX-7100_ASIO.dll"))
    # The kernel driver in the native drivers folder, on a 64-bit prefix not in SysWOW64.
    native = os.path.join(c, "windows", "system32", "drivers", DRIVER[prefix.arch])
    assert os.path.getsize(native) == os.path.getsize(os.path.join(package, DRIVER[prefix.arch]))
    if win64:
        assert not os.path.exists(os.path.join(c, "windows", "syswow64", "drivers", DRIVER["win64"]))

    # Every key in the view the package's 32-bit programs and a 32-bit ASIO host read.
    def value(key, name=None):
        return winebench.lookup(after, winebench.view_key(prefix.arch, key, 32), name)

    program_folder_win = r"C:\Program Files (x86)\Tamarok\VQX-7100" if win64 else \
        r"C:\Program Files\Tamarok\VQX-7100"
    uninstall = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VQX-7100"
    assert value(uninstall, "UninstallString") == ("sz", program_folder_win + r"\Uninstall_VQX-7100.exe")
    assert value(uninstall, "DisplayIcon") == value(uninstall, "UninstallString")
    assert value(uninstall, "DisplayName") == ("sz", "Tamarok VQX-7100 Driver")
    assert value(uninstall, "Publisher") == ("sz", "Tamarok Corporation.")
    assert value(uninstall, "DisplayVersion") == ("sz", version_text())
    product = r"HKLM\Software\Tamarok\VQX-7100"
    assert value(product, "AsioConfig") == ("sz", program_folder_win + r"\VQX-7100_ASIO_Config.exe")
    # Wine's registry file leaves out the last NUL of a REG_MULTI_SZ: one string and its two
    # NULs read back as the string and one empty string.
    kind, strings = value(product, "AudioDriver")
    assert kind == "multi_sz" and strings[1:] == [""], strings
    assert re.fullmatch(r"C:\\windows\\inf\\[^\\]+\.inf", strings[0], re.I), strings
    assert os.path.isfile(prefix.unix_path(strings[0]))
    clsid = r"HKLM\Software\Classes\CLSID" + "\\" + asiohost.CLASS_ID
    assert value(clsid) == ("sz", asiohost.DESCRIPTION)
    assert value(clsid + r"\InprocServer32") == ("sz", asiohost.REGISTERED_PATH)
    assert value(clsid + r"\InprocServer32", "ThreadingModel") == ("sz", "Apartment")
    driver = r"HKLM\Software\ASIO" + "\\" + asiohost.DRIVER_NAME
    assert value(driver, "CLSID") == ("sz", asiohost.CLASS_ID)
    assert value(driver, "Description") == ("sz", asiohost.DESCRIPTION)

    # A 32-bit ASIO host finds the driver in its list and loads it.
    status, report, output = asiohost.run(prefix, "--driver", asiohost.DRIVER_NAME)
    assert status == 0 and report["init"] == "1", output
