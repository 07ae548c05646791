"""Fixtures of the Wine suites: the package folder, a fresh prefix per test, artifacts."""
import os
import re
import shutil
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wine"))
import winebench  # noqa: E402

UNIT_DIR = os.path.join(winebench.WIN32_DIR, "tests", "wine")
COMMON_TESTS = os.path.join(UNIT_DIR, "vqx_common_tests.exe")
COMPONENT_TESTS = os.path.join(UNIT_DIR, "vqx_component_tests.exe")
ARTIFACTS = os.path.join(winebench.WINE_DIR, "artifacts")


def version_text():
    with open(os.path.join(winebench.ROOT, "VERSION"), encoding="ascii") as f:
        return f.readline().strip()


def driver_version():
    """DriverVer's form of the package version: the four numbers without leading zeros."""
    return ".".join(str(int(part)) for part in version_text().split("."))


@pytest.fixture(scope="session")
def package():
    """The package folder as it ships: every file of the win32 and win64 trees' dist/ (one
    folder per suite, as suites run side by side)."""
    folder = os.path.join(winebench.WINE_DIR, f"package-{os.getpid()}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for tree in (winebench.WIN32_DIR, winebench.WIN64_DIR):
        dist = os.path.join(tree, "dist")
        if not os.path.isdir(dist):
            pytest.fail(f"{dist} is missing: build the win32 and win64 presets first")
        for name in os.listdir(dist):
            shutil.copy2(os.path.join(dist, name), folder)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def _prefix_for(request, arch):
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.nodeid.split("/")[-1])
    path = os.path.join(winebench.WINE_DIR, "prefixes", f"{name}-{arch}")
    prefix = winebench.Prefix.copy_of(arch, path)
    return prefix


@pytest.fixture(params=winebench.ARCHES)
def prefix(request):
    """A fresh copy of the 32-bit and, in a second run of the test, the 64-bit template."""
    p = _prefix_for(request, request.param)
    yield p
    p.remove()


@pytest.fixture
def prefix32(request):
    p = _prefix_for(request, "win32")
    yield p
    p.remove()


def gtest(prefix, exe, gtest_filter, env=None, timeout=120, **kwargs):
    """Runs a GoogleTest program in the prefix; asserts that it passed and ran something."""
    result = prefix.run(exe, f"--gtest_filter={gtest_filter}", env=env, timeout=timeout, **kwargs)
    if result.returncode < 0:
        # Killed by a Unix signal: Wine's own loader died (seen rarely under heavy load, after
        # the program had finished). A fault of the program itself ends it with its Windows
        # status instead, which is never negative. Run it once more.
        result = prefix.run(exe, f"--gtest_filter={gtest_filter}", env=env, timeout=timeout, **kwargs)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    assert re.search(r"\[  PASSED  \] [1-9]", output), output
    return output
