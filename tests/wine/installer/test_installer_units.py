"""The installer's windows and rules inside Wine (vqx_installer_tests.exe): the dialogs opened
for real with texts of the tests' choosing, the wait for the uninstaller copy with a short limit,
and the administrator test as an administrator and as a standard user."""
import os
import re
import subprocess

import winebench
from conftest import gtest

TESTS = os.path.join(winebench.WIN32_DIR, "tests", "wine", "installer", "vqx_installer_tests.exe")


def test_dialogs_and_rules(prefix32):
    gtest(prefix32, TESTS, "-Admin.*:Program.*", timeout=300)


def test_administrator_test_as_administrator_and_as_standard_user(prefix32):
    gtest(prefix32, TESTS, "Admin.*")
    # The UI helper's limited token: Administrators deny-only, no shutdown privilege.
    result = prefix32.run(winebench.VQXUI, "limited", prefix32.windows_path(TESTS),
                          "--gtest_filter=Admin.*", env={"VQX_EXPECT_ADMIN": "0"}, timeout=120)
    output = result.stdout + result.stderr
    assert result.returncode == 0 and re.search(r"\[  PASSED  \] 1 test", output), output



def test_program_file(prefix32, package):
    """A 32-bit GUI program that binds the language library's five ordinals at load time (by
    number, no names); its manifest, icon and dialog templates, as Windows reads them."""
    path = os.path.join(package, "Install_VQX-7100.exe")
    headers = subprocess.run(["i686-w64-mingw32-objdump", "-p", path], check=True,
                             capture_output=True, text=True).stdout
    assert "file format pei-i386" in headers
    assert re.search(r"^Subsystem\s+\S+\s+\(Windows GUI\)", headers, re.M)
    imports = headers.split("DLL Name: VqxInstRes.dll", 1)[1].split("\n\n", 1)[0]
    ordinals = re.findall(r"^\s+[0-9a-f]+\s+(\d+)\s+<none>", imports, re.M)
    assert sorted(int(o) for o in ordinals) == [1, 8, 9, 10, 11], imports
    gtest(prefix32, TESTS, "Program.*", env={"VQX_PACKAGE_DIR": prefix32.windows_path(package)})
