"""The whole life of the package in a fresh prefix, as a user lives it: install from the
unzipped release, the version utility, the ASIO settings, an ASIO host program, the uninstaller
from Windows' list of programs; then nothing of the package is left but what the uninstaller
keeps. Also the version utility after a partial removal by hand."""
import os

import pytest

import winebench
from lifecycle import (ASIO_CONFIG, ASIO_HOST, INSTALLER, SETTINGS_KEY, UNINSTALLER, VERSION_UTILITY,
                       Journey, need, release)  # noqa: F401 (the fixture)

ALL_PROGRAMS = (INSTALLER, UNINSTALLER, VERSION_UTILITY, ASIO_CONFIG)

# Prefix kind and Wine's Windows version of the package's programs (None: Wine's default,
# Windows 7).
SYSTEMS = [("win32", None), ("win32", "win10"), ("win64", None)]


@pytest.fixture(params=SYSTEMS, ids=[f"{arch}-{version or 'win7'}" for arch, version in SYSTEMS])
def system(request):
    arch, version = request.param
    path = os.path.join(winebench.WINE_DIR, "prefixes", f"lifecycle-{arch}-{version or 'win7'}")
    prefix = winebench.Prefix.copy_of(arch, path)
    yield prefix, version
    prefix.remove()


def test_install_use_and_uninstall(system, release):
    prefix, version = system
    need(release, *ALL_PROGRAMS)
    assert os.path.isfile(ASIO_HOST), "the tests' ASIO host is built with the win32 tree"
    j = Journey(prefix, release, f"{prefix.arch}-{version or 'win7'}", versions=version)

    j.install()
    store_inf = j.check_installed()
    j.version_utility()

    j.asio_settings(blocks=8, bits24=True)
    registry = prefix.registry()
    assert winebench.lookup(registry, SETTINGS_KEY, "blockNum") == ("dword", 8)
    assert winebench.lookup(registry, SETTINGS_KEY, "bitResolution") == ("dword", 1)

    status, report = j.asio_host()
    assert status == 0, report
    assert report.get("description") == "TAMAROK VQX-7100 ASIO"
    assert report.get("bufferSize") == "min=512 max=512 preferred=512 granularity=0", report

    # Windows' list of programs starts the uninstaller; the version utility is still open.
    j.uninstall(while_running=j.program(VERSION_UTILITY))
    j.assert_only_leftovers(store_inf)


def test_version_utility_asks_for_a_reinstallation_after_a_partial_removal(prefix32, release):
    need(release, INSTALLER, VERSION_UTILITY)
    j = Journey(prefix32, release, "partial-removal")
    j.install()
    os.unlink(os.path.join(prefix32.system32_32bit, "VQX-7100_ASIO.dll"))  # by hand
    j.version_utility(sound=False)
