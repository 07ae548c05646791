"""The ASIO library in a test prefix, and the tests' ASIO host that loads it.

install_library() puts the package's VQX-7100_ASIO.dll where the installer puts it and registers
it as the installer does (the COM class in the 32-bit view, the ASIO driver list entry);
register() writes any other ASIO list entry. run() runs vqx_asiohost.exe to its end; holding()
keeps it running with the driver initialised (so the library is loaded and its in-use mutex
held) until the block ends. in_use() asks another process whether the in-use mutex exists.
"""
import contextlib
import os
import shutil
import time

import winebench
from conftest import COMPONENT_TESTS

HOST = os.path.join(winebench.WIN32_DIR, "tests", "wine", "asiohost", "vqx_asiohost.exe")

LIBRARY_FILE = "VQX-7100_ASIO.dll"
CLASS_ID = "{5B8E2F47-A93C-4E10-B6D2-1C7F04E9A835}"
DESCRIPTION = "TAMAROK VQX-7100 ASIO"
DRIVER_NAME = "TAMAROK VQX-7100 ASIO Driver"
SETTINGS_KEY = r"HKCU\Software\VQX-7100 ASIO"
# The path COM is given: the Windows folder and the library, lower-cased as a whole.
REGISTERED_PATH = r"c:\windows\system32\vqx-7100_asio.dll"


def _reg_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def import_reg(prefix, keys, view=32):
    """Writes {key: {value name or None for the default: str or int (REG_DWORD)}} with reg
    import in the given registry view (32: what the package's 32-bit programs see)."""
    lines = ["REGEDIT4", ""]
    for key, values in keys.items():
        lines.append(f"[{key}]")
        for name, data in values.items():
            left = "@" if name is None else _reg_text(name)
            if isinstance(data, int):
                right = f"dword:{data:08x}"
            else:
                right = _reg_text(data)
            lines.append(f"{left}={right}")
        lines.append("")
    path = os.path.join(prefix.drive_c, "vqx-import.reg")
    with open(path, "w", encoding="ascii", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    result = prefix.run("reg", "import", r"C:\vqx-import.reg", f"/reg:{view}", timeout=60)
    os.unlink(path)
    assert result.returncode == 0, result.stdout + result.stderr


def register(prefix, entry=DRIVER_NAME, description=DESCRIPTION, class_id=CLASS_ID,
             server=REGISTERED_PATH):
    """An ASIO driver list entry and its COM class, as an installer writes them (description
    None: the entry has no Description value; server None: no class registration)."""
    keys = {}
    values = {"CLSID": class_id}
    if description is not None:
        values["Description"] = description
    keys[rf"HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\{entry}"] = values
    if server is not None:
        keys[rf"HKEY_CLASSES_ROOT\CLSID\{class_id}"] = {None: DESCRIPTION}
        keys[rf"HKEY_CLASSES_ROOT\CLSID\{class_id}\InprocServer32"] = {
            None: server, "ThreadingModel": "Apartment"}
    import_reg(prefix, keys)


def copy_library(prefix, package):
    """The library file where the installer puts it (the 32-bit System32 folder)."""
    target = os.path.join(prefix.system32_32bit, LIBRARY_FILE)
    # A new file in place of the old, never the old one rewritten: a process still ending may
    # have the old one mapped.
    partial = target + ".partial"
    shutil.copyfile(os.path.join(package, LIBRARY_FILE), partial)
    os.replace(partial, target)
    return target


def install_library(prefix, package):
    copy_library(prefix, package)
    register(prefix)


def write_settings(prefix, values):
    """The current user's ASIO settings key with these REG_DWORD values ({} makes the key
    alone)."""
    import_reg(prefix, {r"HKEY_CURRENT_USER\Software\VQX-7100 ASIO": values})


def parse_report(text):
    """The host's "name: value" lines as a dict (the first of each name)."""
    report = {}
    for line in text.splitlines():
        name, sep, value = line.partition(": ")
        if sep and name not in report:
            report[name.strip()] = value.strip()
    return report


def run(prefix, *args, timeout=60):
    """Runs the host to its end; returns (exit status, report dict, output)."""
    result = prefix.run(HOST, *args, timeout=timeout)
    output = result.stdout + result.stderr
    return result.returncode, parse_report(output), output


@contextlib.contextmanager
def holding(prefix, *args, timeout=60):
    """Runs the host with the driver held until the block ends (then the host is killed, as an
    application that is ended); yields the report it gave once it held the driver."""
    ready = os.path.join(prefix.drive_c, "vqx-asiohost-ready.txt")
    if os.path.exists(ready):
        os.unlink(ready)
    with prefix.started(HOST, *args, "--hold", "0", "--ready", r"C:\vqx-asiohost-ready.txt",
                        timeout=timeout) as process:
        deadline = time.monotonic() + 30
        while not os.path.exists(ready):
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                raise AssertionError("the ASIO host did not come to hold the driver")
            time.sleep(0.1)
        with open(ready, encoding="utf-8") as f:
            report = parse_report(f.read())
        try:
            yield report
        finally:
            process.kill()


def in_use(prefix):
    """Whether another process finds the mutex "Global\\NTVQX-7100_ASIO" (the library's
    in-use mark) open, as the settings program looks for it."""
    result = prefix.run(COMPONENT_TESTS, "--gtest_also_run_disabled_tests",
                        "--gtest_filter=AsioProbe.DISABLED_OpenInUseMutex", timeout=60)
    assert result.returncode in (10, 11), result.stdout + result.stderr
    return result.returncode == 10
