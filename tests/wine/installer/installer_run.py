"""The installer in a test prefix: the package folder as the release lays it out, the real
Install_VQX-7100.exe started in it and driven through its windows with the UI helper, the texts
it must show, and what the tests plant around it (devices, a previous installation's uninstaller
and its temporary copy, through vqx_installer_bench.exe)."""
import contextlib
import json
import os
import re
import shutil
import time

import pytest

import winebench
from conftest import ARTIFACTS

INSTALLER = "Install_VQX-7100.exe"
CAPTION = "VQX-7100"
MODEL = "VQX-7100"
TEST_PROGRAMS = os.path.join(winebench.WIN32_DIR, "tests", "wine", "installer")
BENCH = os.path.join(TEST_PROGRAMS, "vqx_installer_bench.exe")
STANDIN = os.path.join(TEST_PROGRAMS, "vqx_installer_standin.exe")
STRINGS = os.path.join(winebench.ROOT, "components", "instres", "strings")
# The tools the installer copies; until their own programs are built a stand-in takes their place.
TOOLS = ("Uninstall_VQX-7100.exe", "VQX-7100_ASIO_Config.exe", "VQX-7100_Version.exe")

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VQX-7100"
PRODUCT_KEY = r"HKLM\Software\Tamarok\VQX-7100"
USB_CLASS = "{36FC9E60-C465-11CF-8056-444553540000}"
MEDIA_CLASS = "{4D36E96C-E325-11CE-BFC1-08002BE10318}"
MIXER_ID = r"USB\Vid_2f1a&Pid_0b3c&Rev_0100"
INTERFACE_IDS = (MIXER_ID + "&MI_00", MIXER_ID + "&MI_01")
DEVICE_DESCRIPTION = "TAMAROK VQX-7100"

# Locale Wine runs in -> the language's string table (its LANGID).
LANGUAGES = {
    "en_US.UTF-8": 1033, "de_DE.UTF-8": 1031, "fr_FR.UTF-8": 1036, "it_IT.UTF-8": 1040,
    "es_ES.UTF-8": 3082, "nl_NL.UTF-8": 1043, "pt_PT.UTF-8": 2070, "ru_RU.UTF-8": 1049,
    "ja_JP.UTF-8": 1041, "ko_KR.UTF-8": 1042, "zh_CN.UTF-8": 2052, "zh_TW.UTF-8": 1028,
}


def texts(language=1033):
    """The language library's texts of one language, {number: text}, as its table holds them."""
    with open(os.path.join(STRINGS, f"{language}.rc"), encoding="utf-8") as f:
        source = f.read()
    table = {}
    for number, text in re.findall(r'^\s*(\d+)\s+"((?:[^"\\]|\\.|"")*)"\s*$', source, re.M):
        table[int(number)] = text.replace('""', '"').replace("\\n", "\n").replace('\\"', '"')
    return table


def message(number, language=1033):
    """(title, body) of a message dialog's text: the model name put in, split at the first line
    break (the body then begins with exactly one line break)."""
    text = texts(language)[number].replace("%s", MODEL)
    head, sep, rest = text.partition("\n")
    if not sep:
        return "", text
    return head, "\n" + (rest[1:] if rest.startswith("\n") else rest)


def make_package(package, folder, drop=(), replace=None):
    """A copy of the package folder at folder: without the files in drop, with the files in
    replace ({name: bytes}) written over, and a stand-in for every tool not built yet."""
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(package, folder)
    for name in TOOLS:
        if not os.path.exists(os.path.join(folder, name)):
            shutil.copy2(STANDIN, os.path.join(folder, name))
    for name in drop:
        os.unlink(os.path.join(folder, name))
    for name, data in (replace or {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder


def bench(prefix, *args):
    result = prefix.run(BENCH, *args, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.strip()


def device_count(prefix, hardware_id):
    return int(bench(prefix, "device", "count", hardware_id))


def reg32(prefix, *args):
    """reg.exe in the 32-bit view the installer sees; (status, output)."""
    result = prefix.run("reg", *args, "/reg:32", timeout=60)
    return result.returncode, result.stdout + result.stderr


def query32(prefix, key, value):
    """A REG_SZ of the 32-bit view, read while programs run (None when missing)."""
    status, out = reg32(prefix, "query", key, "/v", value)
    m = re.search(r"^\s*" + re.escape(value) + r"\s+REG_SZ\s+(.*?)\s*$", out, re.M | re.I)
    return m.group(1) if status == 0 and m else None


class Installer:
    """One run of the installer, started with prefix.started; its windows and how to drive
    them."""

    def __init__(self, prefix, process):
        self.prefix = prefix
        self.process = process

    def windows(self):
        """Titles of the visible top-level windows, one entry per window."""
        _, out = self.prefix.ui("windows")
        return [json.loads(line.rsplit(" ", 1)[0]) for line in out.splitlines() if line.strip()]

    def dialog(self, timeout=winebench.WINDOW_TIMEOUT):
        """The controls of the installer's window once one is up ({id: control}, 0 = window)."""
        self.prefix.wait_window(CAPTION, self.process, timeout=timeout)
        controls = {}
        for c in self.prefix.controls(CAPTION):
            controls[0 if c["class"] == "#32770" else c["id"]] = c
        return controls

    def expect(self, number, language=1033, timeout=winebench.WINDOW_TIMEOUT):
        """Waits for the message dialog (or final dialog) showing text number; its controls."""
        title, body = message(number, language)
        deadline = time.monotonic() + timeout
        seen = None
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                seen = self.dialog(timeout=max(1, int(deadline - time.monotonic())))
            except (AssertionError, winebench.WineError):
                continue
            shown_body = seen.get(1001, {}).get("text", "")
            shown_title = seen.get(1000, {}).get("text", "")
            if number in (115, 147):
                if shown_body == texts(language)[number]:
                    return seen
            elif (shown_title, shown_body) == (title, body):
                return seen
            time.sleep(0.2)
        raise AssertionError(f"text {number} not shown; last window: {seen}")

    def click(self, control_id):
        status, out = self.prefix.ui("click", CAPTION, str(control_id))
        assert status == 0, out

    def key(self, name):
        status, out = self.prefix.ui("key", CAPTION, name)
        assert status == 0, out

    def close(self):
        status, out = self.prefix.ui("close", CAPTION)
        assert status == 0, out

    def gone(self, timeout=30):
        status, _ = self.prefix.ui("gone", CAPTION, str(timeout * 1000), timeout=timeout + 30)
        assert status == 0, f"installer window still open: {self.windows()}"

    def wait_end(self, timeout=60):
        self.process.wait(timeout=timeout)


@contextlib.contextmanager
def installer(prefix, package, *args, version=None, env=None, limited=False, timeout=120):
    """Runs the package's installer (as a standard user when limited); yields an Installer."""
    program = prefix.windows_path(os.path.join(package, INSTALLER))
    command = (winebench.VQXUI, "limited", program) if limited else (program,)
    if version:
        prefix.set_version(INSTALLER, version)
    with prefix.started(*command, *args, env=env, timeout=timeout) as process:
        yield Installer(prefix, process)


class PreviousInstallation:
    """A previous installation's entry whose uninstaller is the stand-in program at path (a C:
    path), handing over to a temporary copy that lives until release() (or as copy_args say)."""

    def __init__(self, prefix, path, copy_name="12345.exe", copy_args=None):
        self.prefix = prefix
        self.release_file = os.path.join(prefix.drive_c, "release-uninstaller-copy")
        self.log = os.path.join(prefix.drive_c, "uninstaller.log")
        target = prefix.unix_path(path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(STANDIN, target)
        status, out = reg32(prefix, "add", UNINSTALL_KEY, "/v", "UninstallString", "/t", "REG_SZ",
                            "/d", path, "/f")
        assert status == 0, out
        self.env = {
            "VQX_STANDIN_LOG": prefix.windows_path(self.log),
            "VQX_STANDIN_COPY_NAME": copy_name,
            "VQX_STANDIN_COPY_ARGS": copy_args or "until " + prefix.windows_path(self.release_file),
        }

    def release(self):
        with open(self.release_file, "w") as f:
            f.write("go\n")

    def events(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [line.strip() for line in f if line.strip()]

    def wait_for(self, event, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(e.startswith(event) for e in self.events()):
                return
            time.sleep(0.1)
        raise AssertionError(f"{event!r} never happened: {self.events()}")


# ---- shared by the suites ----------------------------------------------------------------------

@pytest.fixture
def pkg(request, package):
    """This test's own copy of the package folder (tests change it)."""
    name = re.sub(r"[^\w.-]+", "_", request.node.name)
    folder = os.path.join(winebench.WINE_DIR, "packages", name)
    yield make_package(package, folder)
    shutil.rmtree(folder, ignore_errors=True)


def shot(prefix, name):
    """A screenshot of the display into the artifacts folder."""
    return prefix.screenshot(os.path.join(ARTIFACTS, "installer", name + ".png"))


def program_files(prefix):
    return "Program Files (x86)" if prefix.arch == "win64" else "Program Files"


# Wine writes its display driver's details again in every session.
DISPLAY_CLASS_KEY = (r"hklm\system\currentcontrolset\control\class"
                     r"\{4d36e968-e325-11ce-bfc1-08002be10318}")


def snapshot(prefix):
    """Registry and files of the prefix, except the user folders, Wine's logs and temporary
    files, and what Wine itself rewrites in every session."""
    registry = {key: values for key, values in prefix.registry().items()
                if not key.startswith(DISPLAY_CLASS_KEY)}
    return registry, prefix.files(top=".", skip=("windows/logs", "windows/temp", "users"))


def assert_unchanged(prefix, before):
    registry, files = snapshot(prefix)
    changes = winebench.diff(before[0], registry)
    assert changes == ([], [], []), f"registry (added, removed, changed): {changes}"
    changes = winebench.diff(before[1], files)
    assert changes == ([], [], []), f"files (added, removed, changed): {changes}"


def accept(run, language=1033, screenshot=None):
    """The confirmation: shown with its two question buttons, accepted with its OK button."""
    controls = run.expect(122, language)
    table = texts(language)
    assert controls[1]["text"] == table[111] and controls[1]["visible"]
    assert controls[2]["text"] == table[112] and controls[2]["visible"]
    if screenshot:
        shot(run.prefix, screenshot)
    run.click(1)
    return controls
