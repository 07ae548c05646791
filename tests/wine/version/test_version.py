"""The version utility, VQX-7100_Version.exe, run in Wine prefixes with the kernel driver and the
ASIO library installed (or not) where the installer puts them, read through its window."""
import os
import shutil
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "asiohost"))
import asiohost  # noqa: E402
import winebench  # noqa: E402
from conftest import ARTIFACTS, gtest, version_text

TITLE = "VQX-7100 Version"
EXE = "VQX-7100_Version.exe"
UNIT_DIR = os.path.join(winebench.WIN32_DIR, "tests", "wine", "version")
TESTS = os.path.join(UNIT_DIR, "vqx_version_tests.exe")
NO_SYSNATIVE = os.path.join(UNIT_DIR, "vqx_nosysnative.exe")
PRODUCT_KEY = r"HKEY_LOCAL_MACHINE\Software\Tamarok\VQX-7100"
SS_CENTERIMAGE = 0x200
PACKAGE_NAME = "Windows Driver Pack"
REINSTALL = "There is a problem with the driver configuration. Please reinstall the drivers."


def driver_path(prefix):
    """Where the installer puts the kernel driver: the native drivers folder."""
    name = "VQX-7100Audio64.sys" if prefix.arch == "win64" else "VQX-7100Audio.sys"
    return os.path.join(prefix.drive_c, "windows", "system32", "drivers", name)


def library_path(prefix):
    return os.path.join(prefix.system32_32bit, asiohost.LIBRARY_FILE)


def place(prefix, package, target, kind):
    """Puts one installed file in place: "package" (as shipped), "other" (another version),
    "short8"/"short5" (a ProductVersion of 8 or 5 characters), "plain" (a program without a
    version resource) or None (no file)."""
    if os.path.exists(target):
        os.unlink(target)
    if kind is None:
        return
    if kind == "plain":
        shutil.copy(asiohost.HOST, target)
        return
    source = os.path.join(package, os.path.basename(target))
    with open(source, "rb") as f:
        data = f.read()
    shipped = version_text().encode("utf-16-le")
    replacement = {"package": version_text(), "other": "1.200.000.000",
                   "short8": version_text()[:8], "short5": version_text()[:5]}[kind]
    assert data.count(shipped) >= 2, "the shipped version texts are not where expected"
    # Same length: the shorter texts end in the NULs that pad them.
    data = data.replace(shipped, replacement.encode("utf-16-le").ljust(len(shipped), b"\0"))
    with open(target, "wb") as f:
        f.write(data)


def show(prefix, screenshot=None, output=None):
    """Starts the utility, returns its controls by id once its window is up, and closes it.
    With output (a list), it runs as on Windows without Sysnative and what it was refused is
    appended."""
    program = [os.path.join(prefix.package, EXE)]
    if output is not None:
        program = [NO_SYSNATIVE, prefix.windows_path(program[0])]
    with prefix.started(*program, timeout=40) as process:
        prefix.wait_window(prefix.title, process)
        controls = {c["id"]: c for c in prefix.controls(prefix.title)}
        if screenshot:
            prefix.screenshot(os.path.join(ARTIFACTS, screenshot))
        assert prefix.ui("click", prefix.title, "1")[0] == 0
    assert process.returncode == 0, process.output
    if output is not None:
        output.append(process.output)
    return controls


@pytest.fixture(scope="module", params=winebench.ARCHES)
def installed(request, package):
    """One prefix per architecture for the module's cases, each case placing its own files."""
    path = os.path.join(winebench.WINE_DIR, "prefixes", f"version-{os.getpid()}-{request.param}")
    prefix = winebench.Prefix.copy_of(request.param, path)
    prefix.package = package
    prefix.title = TITLE
    yield prefix
    prefix.remove()


# driver file, library file -> the package version shown, or None for the request to reinstall.
CASES = [
    ("package", "package", "Ver" + version_text()[:-8]),
    ("package", None, None),
    ("package", "other", None),
    (None, "package", None),
    (None, None, None),
    ("short8", "short8", "Ver"),
    ("short5", "short5", "Ver"),
    ("plain", "package", None),
    ("other", "other", "Ver1.200"),
]


@pytest.mark.parametrize("driver,library,shown", CASES,
                         ids=[f"driver-{d}-library-{l}" for d, l, _ in CASES])
def test_installed_versions(installed, driver, library, shown):
    place(installed, installed.package, driver_path(installed), driver)
    place(installed, installed.package, library_path(installed), library)
    controls = show(installed)

    version, message, divider = controls[1000], controls[1002], controls[1006]
    assert controls[1004]["text"] == "Driver"
    assert controls[0]["text"] == TITLE
    if shown is not None:
        assert (version["visible"], version["text"]) == (True, shown)
        assert divider["visible"]
        assert message["text"] == PACKAGE_NAME
        assert message["style"] & SS_CENTERIMAGE
    else:
        assert not version["visible"] and not divider["visible"]
        assert message["text"] == REINSTALL
        assert not message["style"] & SS_CENTERIMAGE, "the request must wrap from the top"


def test_without_sysnative_the_driver_is_read_with_redirection_off(installed):
    """Wine always answers the Sysnative alias: the utility runs with its own file opens through
    the alias refused, as on 64-bit Windows without it, and must find the driver in System32
    with the redirection off."""
    if installed.arch != "win64":
        pytest.skip("only 64-bit Windows has a Sysnative alias")
    place(installed, installed.package, driver_path(installed), "package")
    place(installed, installed.package, library_path(installed), "package")
    output = []
    controls = show(installed, output=output)
    assert "refused: " in output[0] and "Sysnative\\Drivers\\VQX-7100Audio64.sys" in output[0], output
    assert (controls[1000]["visible"], controls[1000]["text"]) == (True, "Ver" + version_text()[:-8])
    assert controls[1002]["text"] == PACKAGE_NAME


def test_version_reading_rules(installed):
    place(installed, installed.package, library_path(installed), "package")
    gtest(installed, TESTS, "*", env={"VQX_EXPECT_VERSION": version_text()})


LANGUAGES = [1033, 1031, 1036, 1040, 3082, 1043, 2070, 1049, 1041, 1042, 2052, 1028]
CAPTIONS = {1033: TITLE, 1031: "VQX-7100 Version", 1036: "Version du VQX-7100",
            1040: "Versione VQX-7100", 3082: "Versión de VQX-7100", 1043: "VQX-7100 versie",
            2070: "Versão do VQX-7100", 1049: "Версия VQX-7100", 1041: "VQX-7100 バージョン情報",
            1042: "VQX-7100 버전 정보", 2052: "VQX-7100 版本信息", 1028: "VQX-7100 版本資訊"}


def test_every_language_with_the_east_asian_font_rule(installed):
    """Both states in every language, as screenshots; Chinese, Japanese and Korean switch every
    control to the DEFAULT_GUI_FONT face, the others keep the template's Arial."""
    if installed.arch != "win32":
        pytest.skip("the windows look the same in the 64-bit prefix")
    try:
        for language in LANGUAGES:
            asiohost.import_reg(installed, {PRODUCT_KEY: {"InstallLanguage": language}})
            installed.title = CAPTIONS[language]
            for library, state in (("package", "sound"), (None, "reinstall")):
                place(installed, installed.package, driver_path(installed), "package")
                place(installed, installed.package, library_path(installed), library)
                controls = show(installed, f"version-{language}-{state}.png")
                fonts = {c.get("font") for i, c in controls.items() if i not in (0, 1006)}
                east_asian = language in (1041, 1042, 2052, 1028)
                assert fonts == ({"MS Shell Dlg"} if east_asian else {"Arial"}), (language, fonts)
                assert controls[1000]["visible"] == (state == "sound"), language
    finally:
        installed.title = TITLE
        asiohost.import_reg(installed, {PRODUCT_KEY: {"InstallLanguage": 1033}})
