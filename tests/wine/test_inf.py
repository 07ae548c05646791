"""The driver package's INF files, opened, resolved and staged by Wine's SetupAPI."""
import winebench
from conftest import COMPONENT_TESTS, driver_version, gtest


def test_infs_open_resolve_and_stage(prefix, package):
    before = prefix.files("windows/inf")
    gtest(prefix, COMPONENT_TESTS, "Package/Inf.*",
          env={"VQX_PACKAGE_DIR": prefix.windows_path(package),
               "VQX_EXPECT_DRIVER_VERSION": driver_version()})
    added, removed, _ = winebench.diff(before, prefix.files("windows/inf"))
    # The store keeps an INF's own name when no other file of that name is there; beside each
    # INF SetupAPI keeps its precompiled form (.pnf).
    assert sorted(a for a in added if a.endswith(".inf")) == [
        "windows/inf/VQX-7100Audio.inf", "windows/inf/VQX-7100Audio64.inf"]
    assert all(a.endswith((".inf", ".pnf")) for a in added), added
    assert removed == []
