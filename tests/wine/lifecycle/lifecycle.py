"""The package as a user meets it, in a Wine prefix: the release folder unzipped into a folder
whose name has spaces and non-ASCII characters, the programs started from there and from where
the installer put them, and driven only through their windows.

A Journey is one scenario in one prefix: it takes numbered screenshots of each window it meets
(artifacts/lifecycle/<scenario>/NN-<step>.png, the order the reviewers' page shows them in),
and keeps the registry and files as they were before its first step, for the closing diff.
"""
import contextlib
import os
import pwd
import re
import shutil
import subprocess
import sys
import time
import zipfile

import pytest

import winebench

ROOT = winebench.ROOT
sys.path.insert(0, os.path.join(ROOT, "tools"))
import release as release_tool  # noqa: E402

LIFECYCLE_ARTIFACTS = os.path.join(winebench.WINE_DIR, "artifacts", "lifecycle")
ASIO_HOST = os.path.join(winebench.WIN32_DIR, "tests", "wine", "asiohost", "vqx_asiohost.exe")

INSTALLER = "Install_VQX-7100.exe"
UNINSTALLER = "Uninstall_VQX-7100.exe"
VERSION_UTILITY = "VQX-7100_Version.exe"
ASIO_CONFIG = "VQX-7100_ASIO_Config.exe"
TEMP_COPY = "12345.exe"
# The program of each package file that is built from a program folder of its own.
PROGRAM_FOLDERS = {INSTALLER: "installer", UNINSTALLER: "uninstaller",
                   VERSION_UTILITY: "version", ASIO_CONFIG: "asioconfig"}

# Where the user unzipped the package: a folder name with spaces and non-ASCII characters.
DOWNLOAD_FOLDER = ("users", "Public", "Téléchargements", "VQX-7100 Treiber (Größe 1) 日本語")

MODEL = "VQX-7100"
PRODUCT_KEY = r"HKLM\Software\Tamarok\VQX-7100"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VQX-7100"
ASIO_DRIVER_KEY = r"HKLM\Software\ASIO\TAMAROK VQX-7100 ASIO Driver"
CLASS_KEY = r"HKLM\Software\Classes\CLSID\{5B8E2F47-A93C-4E10-B6D2-1C7F04E9A835}"
SETTINGS_KEY = r"HKCU\Software\VQX-7100 ASIO"
# Parent keys of the package's keys that the uninstaller deletes nothing from.
LEFT_EMPTY = (r"HKLM\Software\ASIO", r"HKLM\Software\Tamarok",
              r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall")

# What Wine itself changes in a prefix while programs run: device classes and network cards
# it enumerates at start, its own per-program settings (the Windows version of a program), and
# the console settings its console host keeps for a console program (the ASIO host).
WINE_NOISE = re.compile(r"^(hklm\\system\\currentcontrolset\\control\\class\\"
                        r"|hkcu\\console"
                        r"|hklm\\software\\microsoft\\windows nt\\currentversion\\networkcards"
                        r"|hklm\\system\\currentcontrolset\\enum\\"
                        r"|hklm\\system\\currentcontrolset\\control\\deviceclasses"
                        r"|hkcu\\software\\wine\\)")


# ---- the release folder and the programs on main ------------------------------------------
class Release:
    def __init__(self, folder, missing, problems):
        self.folder = folder
        self.missing = missing
        self.problems = problems
        self.zip = os.path.join(folder, release_tool.zip_name(release_tool.version()[0]))


@pytest.fixture(scope="session")
def release():
    """The release folder, gathered as tools/package.sh gathers dist/, from the win32 and
    win64 trees (one per suite, as suites run side by side)."""
    folder = os.path.join(winebench.WINE_DIR, f"release-{os.getpid()}")
    sources = [os.path.join(tree, "dist") for tree in (winebench.WIN32_DIR, winebench.WIN64_DIR)]
    missing, problems = release_tool.build(folder, sources)
    yield Release(folder, missing, problems)
    shutil.rmtree(folder, ignore_errors=True)


def program_on_main(name):
    """Whether the program's folder is in the tree (its resource script is there)."""
    folder = os.path.join(ROOT, PROGRAM_FOLDERS[name])
    return os.path.isdir(folder) and any(f.endswith(".rc") for f in os.listdir(folder))


def need(release, *names):
    """Skips the test while a program it needs has not been written yet; a program that is in
    the tree but missing from the release folder is a failure."""
    absent = [n for n in names if n in PROGRAM_FOLDERS and not program_on_main(n)]
    if absent:
        folders = ", ".join(PROGRAM_FOLDERS[n] + "/" for n in absent)
        pytest.skip(f"needs {', '.join(absent)}, whose sources ({folders}) are not in the tree yet")
    missing = [n for n in names if n in release.missing]
    assert not missing, f"not in the release folder although their sources are there: {missing}"


def installer_text(number, language=1033):
    """Text number of the language library's table in a language, as the library holds it."""
    path = os.path.join(ROOT, "components", "instres", "strings", f"{language}.rc")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'\s*(\d+)\s+"((?:[^"\\]|\\.)*)"', line)
            if m and int(m.group(1)) == number:
                return m.group(2).replace("\\n", "\n").replace('\\"', '"').replace("%s", MODEL)
    raise KeyError(number)


def body_of(number):
    """What a message dialog shows in its body: the text after its title line."""
    return installer_text(number).split("\n", 1)[-1].strip("\n").split("\n")[0]


# ---- processes of one prefix -----------------------------------------------------------------
def wine_processes(prefix, name):
    """PIDs of the prefix's processes whose command line names the program."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if f"WINEPREFIX={prefix.path}".encode() in environ and name.lower() in cmdline.lower():
            found.append(int(pid))
    return found


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.2)


# ---- one scenario --------------------------------------------------------------------------
# The scenarios in the order the reviewers' page shows them: the whole life first.
SCENARIOS = ["win32-win7", "win32-win10", "win64-win7", "reinstall", "win32-winxp", "win32-win2k",
             "partial-removal", "standard-user", "cancel-at-language", "cancel-at-confirmation",
             "cancel-after-installing"]


class Journey:
    def __init__(self, prefix, release, scenario, versions=None):
        self.prefix = prefix
        self.release = release
        self.scenario = scenario
        self.step = 0
        self.xp = versions == "winxp"
        self.win2k = versions == "win2k"
        self.uninstall_output = ""
        rank = SCENARIOS.index(scenario) + 1 if scenario in SCENARIOS else len(SCENARIOS) + 1
        self.folder = os.path.join(LIFECYCLE_ARTIFACTS, f"{rank:02d}-{scenario}")
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        # Wine's Windows version of every program of the package, by file name.
        if versions:
            for exe in (INSTALLER, UNINSTALLER, TEMP_COPY, VERSION_UTILITY, ASIO_CONFIG):
                prefix.set_version(exe, versions)
        self.source = self.unpack()
        self.before = self.snapshot()

    # ---- the package folder and snapshots -----------------------------------------------
    def unpack(self):
        """The release zip unzipped where a user would keep it; its Unix path. (Only a
        complete release has a zip: until every program is written, the scenarios that can
        already run take the release folder's files.)"""
        target = os.path.join(self.prefix.drive_c, *DOWNLOAD_FOLDER)
        os.makedirs(target, exist_ok=True)
        if os.path.exists(self.release.zip):
            with zipfile.ZipFile(self.release.zip) as archive:
                archive.extractall(target)
        else:
            for name in os.listdir(self.release.folder):
                shutil.copy2(os.path.join(self.release.folder, name), target)
        return target

    def snapshot(self):
        """(registry, files of drive C: without the download folder and the temporary
        folders); the prefix's processes are ended first so that the registry is saved."""
        registry = {k: v for k, v in self.prefix.registry().items() if not WINE_NOISE.match(k)}
        user = "users/" + pwd.getpwuid(os.getuid()).pw_name  # Wine names the profile so
        skip = ("windows/logs", "windows/temp", os.path.join(*DOWNLOAD_FOLDER[:2]),
                user + "/Temp", user + "/AppData/Local/Temp")
        files = self.prefix.files(top="", skip=skip)
        files = {path: size for path, size in files.items() if not path.startswith(skip)}
        return registry, files

    def changes(self):
        """Everything that differs from the prefix before the first step:
        {"registry": (added, removed, changed), "files": (added, removed, changed)}."""
        registry, files = self.snapshot()
        return {"registry": winebench.diff(self.before[0], registry),
                "files": winebench.diff(self.before[1], files)}

    def view(self, key):
        """Where a key a 32-bit program writes is stored in this prefix."""
        return winebench.view_key(self.prefix.arch, key, 32)

    def value(self, key, name=None):
        return winebench.lookup(self.prefix.registry(), self.view(key), name)

    def windows_path(self, unix_path):
        return self.prefix.windows_path(unix_path)

    def installed(self, windows_path):
        return self.prefix.unix_path(windows_path)

    # ---- windows -----------------------------------------------------------------------
    def shot(self, name, title=None):
        """A numbered screenshot, cropped to the window titled title when it is given."""
        self.step += 1
        path = os.path.join(self.folder, f"{self.step:02d}-{name}.png")
        self.prefix.screenshot(path)
        if title:
            try:
                top = self.prefix.controls(title)[0]
                margin = 16
                geometry = (f"{top['width'] + 2 * margin}x{top['height'] + 2 * margin}"
                            f"+{max(0, top['x'] - margin)}+{max(0, top['y'] - margin)}")
                subprocess.run(["/usr/bin/convert", path, "-crop", geometry, "+repage", path],
                               check=True, capture_output=True, timeout=60)
            except (winebench.WineError, subprocess.CalledProcessError, IndexError):
                pass  # the whole display, then
        return path

    def window(self, title, text=None, timeout=60):
        """Waits for a visible window titled title (holding a control whose text contains
        text, when given); returns its controls by id."""
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            if self.prefix.ui("wait", title, "1000")[0] == 0:
                try:
                    controls = self.prefix.controls(title)
                except winebench.WineError:
                    continue
                seen = [c["text"] for c in controls]
                if text is None or any(text in c["text"] for c in controls):
                    return {c["id"]: c for c in controls[1:]} | {0: controls[0]}
            time.sleep(0.2)
        raise AssertionError(f"no window {title!r} showing {text!r} within {timeout} s; last seen "
                             f"{seen}; windows: {self.prefix.ui('windows')[1]}")

    def press(self, title, control):
        status, out = self.prefix.ui("click", title, str(control))
        assert status == 0, out

    def answer(self, title, text, control, shot):
        """Waits for the window showing text, screenshots it, presses the control."""
        controls = self.window(title, text)
        self.shot(shot, title)
        self.press(title, control)
        return controls

    def gone(self, title, timeout=30):
        assert self.prefix.ui("gone", title, str(timeout * 1000))[0] == 0, self.prefix.ui("windows")[1]

    # ---- the installer -----------------------------------------------------------------
    @property
    def installer_path(self):
        return self.windows_path(os.path.join(self.source, INSTALLER))

    def install(self, shots="install", at_end=None, env=None):
        """Runs the installer from the download folder and answers it as a user does: the
        language (English, preselected), the confirmation, on the XP family its note, the final
        message (at_end(self) is called while that is shown). Its output (and that of the
        programs it starts) is kept as install_output."""
        with self.prefix.started(self.installer_path, env=env, timeout=300) as process:
            self.answer(f"{MODEL} Setup", None, 1, f"{shots}-language")
            controls = self.answer(MODEL, body_of(122), 1, f"{shots}-confirm")
            assert controls[1]["text"] == installer_text(111)
            if self.xp:
                self.answer(MODEL, body_of(124), 1, f"{shots}-xp-note")
            final = self.window(MODEL, installer_text(115), timeout=240)
            self.shot(f"{shots}-done", MODEL)
            assert final[1]["text"] == installer_text(113)
            if at_end:
                at_end(self)
            self.press(MODEL, 1)
        assert process.returncode == 0, process.output
        self.install_output = process.output.replace("\\\\", "\\")
        return final

    # ---- the installed programs ----------------------------------------------------------
    def program(self, name):
        """Where the installer puts a program: the program-files folder a 32-bit program sees."""
        folder = r"C:\Program Files (x86)" if self.prefix.arch == "win64" else r"C:\Program Files"
        return folder + r"\Tamarok\VQX-7100" + "\\" + name

    def uninstall_string(self):
        kind, path = self.value(UNINSTALL_KEY, "UninstallString")
        assert kind == "sz"
        return path

    def check_installed(self):
        """The files and values of an installation, where this prefix keeps them."""
        registry = self.prefix.registry()

        def value(key, name):
            return winebench.lookup(registry, self.view(key), name)

        uninstaller = self.program(UNINSTALLER)
        assert value(UNINSTALL_KEY, "UninstallString") == ("sz", uninstaller)
        assert value(UNINSTALL_KEY, "DisplayVersion") == ("sz", release_tool.version()[0])
        assert value(PRODUCT_KEY, "AsioConfig") == ("sz", self.program(ASIO_CONFIG))
        kind, inf = value(PRODUCT_KEY, "AudioDriver")
        assert kind == "multi_sz" and inf[1:] == [""], inf  # one string, then the list's end
        assert os.path.isfile(self.installed(inf[0])), f"the INF in the store: {inf[0]}"
        assert value(PRODUCT_KEY, "InstallLanguage") == ("dword", 0x0409)
        server = winebench.lookup(registry, self.view(CLASS_KEY + r"\InprocServer32"))
        assert server == ("sz", r"c:\windows\system32\vqx-7100_asio.dll")
        assert value(ASIO_DRIVER_KEY, "Description") == ("sz", "TAMAROK VQX-7100 ASIO")
        for name in (UNINSTALLER, VERSION_UTILITY, ASIO_CONFIG):
            assert os.path.isfile(self.installed(self.program(name))), name
        assert os.path.isfile(os.path.join(self.prefix.system32_32bit, "VQX-7100_ASIO.dll"))
        driver = "VQX-7100Audio64.sys" if self.prefix.arch == "win64" else "VQX-7100Audio.sys"
        # The native drivers folder: system32 of the prefix on both kinds.
        drivers = os.path.join(self.prefix.drive_c, "windows", "system32", "drivers")
        assert os.path.isfile(os.path.join(drivers, driver)), driver
        return inf[0]

    def version_utility(self, sound=True, keep_open=None):
        """Starts the installed version utility and reads what it shows; OK closes it (or,
        with keep_open, keep_open() runs while it is open and it is left to be ended)."""
        title = f"{MODEL} Version"
        with self.prefix.started(self.program(VERSION_UTILITY), timeout=120) as process:
            controls = self.window(title)
            self.shot("version-utility" if sound else "version-utility-reinstall", title)
            if sound:
                version = release_tool.version()[0]
                assert controls[1000]["text"] == "Ver" + version[:-8] and controls[1000]["visible"]
                assert controls[1002]["text"] == "Windows Driver Pack"
            else:
                assert controls[1002]["text"] == ("There is a problem with the driver configuration. "
                                                  "Please reinstall the drivers.")
                assert not controls[1000]["visible"] and not controls[1006]["visible"]
            if keep_open:
                keep_open()
            else:
                self.press(title, 1)
        return process

    def asio_settings(self, blocks, bits24):
        """Sets the buffer size and bit depth in the installed settings program; OK stores."""
        title = f"{MODEL} ASIO Settings Utility"
        with self.prefix.started(self.program(ASIO_CONFIG), timeout=120) as process:
            controls = self.window(title)
            assert controls[1007]["position"] == 4 and controls[1001]["checked"], "the defaults"
            assert self.prefix.ui("trackbar", title, "1007", str(blocks))[0] == 0
            if bits24:
                self.press(title, 1011)
            controls = self.window(title, f"{blocks * 64} Sample")
            t = blocks * 6400 // 480
            assert controls[1002]["text"] == f"{t // 10}.{t % 10}msec"
            self.shot("asio-settings", title)
            self.press(title, 1)
            self.gone(title)
        assert process.returncode == 0, process.output
        return controls

    def asio_host(self):
        """What an ASIO host program gets from the installed driver: its report."""
        result = self.prefix.run(ASIO_HOST, timeout=60)
        report = {}
        for line in (result.stdout + result.stderr).splitlines():
            name, sep, text = line.partition(": ")
            if sep:
                report.setdefault(name.strip(), text.strip())
        return result.returncode, report

    def uninstall(self, while_running=None):
        """Starts the uninstaller as Windows' list of programs does (its UninstallString, no
        arguments), answers Yes, and OK on the message of its second run; while_running is the
        Windows path of a program of the package left open meanwhile, which the uninstaller
        must end."""
        command = self.uninstall_string()
        question = "Would you like to uninstall the drivers?"
        with contextlib.ExitStack() as stack:
            running = None
            # Wine's notes on SetupAPI calls show which INF the uninstaller hands back.
            process = stack.enter_context(self.prefix.started(
                command, env={"WINEDEBUG": "-all,fixme+setupapi"}, timeout=240))
            self.window(MODEL, question)
            self.shot("uninstall-confirm", MODEL)
            if while_running:
                running = stack.enter_context(self.prefix.started(while_running, timeout=120))
                name = while_running.rsplit("\\", 1)[-1]
                wait_until(lambda: wine_processes(self.prefix, name), 30, name)
            self.press(MODEL, 1)
            self.answer(MODEL, "The uninstallation is now complete.", 1, "uninstalled")
            self.wait_for_temp_copy_to_end()
            if running:
                assert running.poll() is not None, f"{while_running} was left running"
        self.uninstall_output = process.output.replace("\\\\", "\\")
        return process

    def wait_for_temp_copy_to_end(self, timeout=60):
        wait_until(lambda: not wine_processes(self.prefix, TEMP_COPY), timeout,
                   "the uninstaller's temporary copy to end")

    def temp_copy_left(self):
        """Whether the uninstaller's temporary copy lies in a temporary folder of the prefix."""
        for dirpath, _, filenames in os.walk(os.path.join(self.prefix.drive_c, "users")):
            if TEMP_COPY in filenames and "temp" in dirpath.lower():
                return True
        return False

    def assert_only_leftovers(self, store_inf):
        """After a removal, nothing of the package is left but what the uninstaller keeps:
        - the ASIO library's COM class registration (CLSID\\{...} and its InprocServer32);
        - the uninstaller's temporary copy 12345.exe in the temporary folder;
        - the parent keys it deletes nothing from: SOFTWARE\\ASIO, Software\\Tamarok, and
          Windows' Uninstall key (when the prefix did not have them before), left empty;
        - except on Windows 2000 (where the uninstaller deletes them itself), the INF and PNF
          in the store (store_inf, its Windows path): the uninstaller hands the INF to
          SetupUninstallOEMInfW, which on Windows removes both, but Wine's removes them only
          when forced (it notes "not deleting" instead); the note shows the call was made."""
        changes = self.changes()
        class_keys = {self.view(CLASS_KEY).lower(), self.view(CLASS_KEY + r"\InprocServer32").lower()}
        parents = {self.view(k).lower() for k in LEFT_EMPTY}
        registry = self.prefix.registry()
        added, removed, changed = changes["registry"]
        unexpected = []
        for entry in added:
            key = entry[0] if isinstance(entry, tuple) else entry
            if key in class_keys or (entry in parents and not registry.get(entry)):
                continue
            unexpected.append(entry)
        assert (unexpected, removed, changed) == ([], [], []), changes["registry"]

        added, removed, changed = changes["files"]
        if not self.win2k:
            assert f"not deleting L\"{store_inf}\"" in self.uninstall_output, self.uninstall_output
            stored = os.path.relpath(self.installed(store_inf), self.prefix.drive_c)
            kept = {stored, os.path.splitext(stored)[0] + ".pnf"}
            added = [path for path in added if path not in kept]
        assert (added, removed, changed) == ([], [], []), changes["files"]
        assert self.temp_copy_left(), "the temporary copy stays in the temporary folder"
