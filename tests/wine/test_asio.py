"""The ASIO driver library, registered as the installer registers it and created as the
settings program creates it; then what it left in the registry."""
import winebench
from conftest import COMPONENT_TESTS, gtest

SETTINGS_KEY = r"HKCU\Software\VQX-7100 ASIO"


def test_created_by_class_id_with_per_user_key_and_mutex_rules(prefix, package):
    gtest(prefix, COMPONENT_TESTS, "Asio.*", env={"VQX_PACKAGE_DIR": prefix.windows_path(package)})
    after = prefix.registry()

    # The class registration and the ASIO list entry are the test program's own, written as the
    # installer writes them; what the library itself leaves behind is the per-user key: the last
    # object the tests created made it with the defaults.
    assert winebench.lookup(after, SETTINGS_KEY, "blockNum") == ("dword", 4)
    assert winebench.lookup(after, SETTINGS_KEY, "bitResolution") == ("dword", 0)
