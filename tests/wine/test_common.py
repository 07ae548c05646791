"""The shared layout code under Wine: the rules as tables, and the real answers of GetOsClass
and IsWow64 under Wine's Windows version settings and in 32-bit and 64-bit prefixes."""
import pytest

from conftest import COMMON_TESTS, gtest


def test_unit_tests_and_wow64(prefix):
    gtest(prefix, COMMON_TESTS, "*", env={"VQX_EXPECT_WOW64": "1" if prefix.arch == "win64" else "0"})


@pytest.mark.parametrize("version,expected", [("win2k", 4), ("winxp", 5), ("win7", 1), ("win10", 1)])
def test_os_class_under_wine_versions(prefix32, version, expected):
    gtest(prefix32, COMMON_TESTS, "OsClassLive.*", version=version,
          env={"VQX_EXPECT_OS_CLASS": str(expected)})
