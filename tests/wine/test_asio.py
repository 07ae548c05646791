"""The ASIO driver library, registered as the installer registers it and created as the
settings program creates it; then what it left in the registry."""
import os

import winebench
from conftest import COMPONENT_TESTS, gtest

CLASS_KEY = r"HKLM\Software\Classes\CLSID\{5B8E2F47-A93C-4E10-B6D2-1C7F04E9A835}"
DRIVER_KEY = r"HKLM\Software\ASIO\TAMAROK VQX-7100 ASIO Driver"
SETTINGS_KEY = r"HKCU\Software\VQX-7100 ASIO"


def test_created_by_class_id_with_per_user_key_and_mutex_rules(prefix, package):
    before = prefix.registry()
    gtest(prefix, COMPONENT_TESTS, "Asio.*", env={"VQX_PACKAGE_DIR": prefix.windows_path(package)})
    after = prefix.registry()

    added, _, _ = winebench.diff(before, after)
    class_key = winebench.view_key(prefix.arch, CLASS_KEY, 32).lower()
    server_key = class_key + r"\inprocserver32"
    assert class_key in added and server_key in added
    assert winebench.lookup(after, class_key) == ("sz", "TAMAROK VQX-7100 ASIO")
    library = winebench.lookup(after, server_key)
    assert library == ("sz", r"c:\windows\system32\vqx-7100_asio.dll")
    assert winebench.lookup(after, server_key, "ThreadingModel") == ("sz", "Apartment")
    driver_key = winebench.view_key(prefix.arch, DRIVER_KEY, 32)
    assert winebench.lookup(after, driver_key, "CLSID") == ("sz", "{5B8E2F47-A93C-4E10-B6D2-1C7F04E9A835}")
    assert winebench.lookup(after, driver_key, "Description") == ("sz", "TAMAROK VQX-7100 ASIO")
    if prefix.arch == "win64":
        assert winebench.lookup(after, CLASS_KEY) is None, "a 32-bit server is not in the 64-bit view"

    # The last object the tests created made the per-user key with the defaults.
    assert winebench.lookup(after, SETTINGS_KEY, "blockNum") == ("dword", 4)
    assert winebench.lookup(after, SETTINGS_KEY, "bitResolution") == ("dword", 0)
    assert os.path.isfile(os.path.join(prefix.system32_32bit, "VQX-7100_ASIO.dll"))
