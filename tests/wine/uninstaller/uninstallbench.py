"""What the uninstaller's suites share: the bench program that lays out an installation in a
prefix and watches the uninstaller's runs, the prefix's state before and after, the dialogs'
texts, and running the real Uninstall_VQX-7100.exe from its program folder."""
import contextlib
import os
import sys
import time

import winebench
from conftest import ARTIFACTS

# The tests' ASIO host lives in a folder of its own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "asiohost"))

TESTS_DIR = os.path.join(winebench.WIN32_DIR, "tests", "wine", "uninstaller")
BENCH = os.path.join(TESTS_DIR, "vqx_uninstall_bench.exe")
RULES = os.path.join(TESTS_DIR, "vqx_uninstaller_tests.exe")

TITLE = "VQX-7100"
TEMP_COPY = os.path.join("users", "root", "Temp", "12345.exe")
PRODUCT_KEY = r"HKLM\Software\Tamarok\VQX-7100"
PRODUCT_VALUES = ("asioconfig", "audiodriver", "installlanguage")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VQX-7100"
ASIO_KEY = r"HKLM\Software\ASIO\TAMAROK VQX-7100 ASIO Driver"
CLASS_KEY = r"HKLM\Software\Classes\CLSID\{5B8E2F47-A93C-4E10-B6D2-1C7F04E9A835}"
SETTINGS_KEY = r"HKCU\Software\VQX-7100 ASIO"

COMPLETE = {0x0409: "The uninstallation is now complete.", 0x0407: "Die Deinstallation ist abgeschlossen."}
ERROR_TEXT = "An error has occurred.(001)\nVQX-7100_ASIO.dll"

# Texts 103, 105, 106 and the end dialog's button of every language, as the dialogs must show them.
LANGUAGES = {
    0x0409: ("Would you like to uninstall the drivers?", "Yes", "No", "OK"),
    0x0407: ("Möchten Sie die Treiber deinstallieren?", "Ja", "Nein", "OK"),
    0x040C: ("Voulez-vous désinstaller les pilotes ?", "Oui", "Non", "OK"),
    0x0410: ("Disinstallare i driver?", "Sì", "No", "OK"),
    0x0C0A: ("¿Desea desinstalar los controladores?", "Sí", "No", "Aceptar"),
    0x0413: ("Wilt u de stuurprogramma's verwijderen?", "Ja", "Nee", "OK"),
    0x0816: ("Pretende desinstalar os controladores?", "Sim", "Não", "OK"),
    0x0419: ("Удалить драйверы?", "Да", "Нет", "OK"),
    0x0411: ("ドライバをアンインストールしますか？", "はい", "いいえ", "OK"),
    0x0412: ("드라이버를 제거하시겠습니까?", "예", "아니요", "확인"),
    0x0804: ("是否要卸载驱动程序？", "是", "否", "确定"),
    0x0404: ("是否要解除安裝驅動程式？", "是", "否", "確定"),
}
EAST_ASIAN = {0x0411, 0x0412, 0x0804, 0x0404}

# What Wine itself changes in a prefix while programs run: not the uninstaller's doing.
REGISTRY_NOISE = (r"hkcu\software\wine", r"hklm\system\currentcontrolset\control\session manager",
                  r"hkcu\software\microsoft\windows\currentversion\explorer",
                  # the display adapter's driver key, touched at each start of the desktop
                  r"hklm\system\currentcontrolset\control\class\{4d36e968-e325-11ce-bfc1-08002be10318}")
FILE_NOISE = ("users/root/Temp/", "windows/temp/", "windows/logs/")


def program_folder(prefix):
    """The program folder as the package's 32-bit programs see it."""
    files = r"C:\Program Files (x86)" if prefix.arch == "win64" else r"C:\Program Files"
    return files + r"\Tamarok\VQX-7100"


def uninstaller(prefix):
    return program_folder(prefix) + r"\Uninstall_VQX-7100.exe"


def processes(prefix):
    """The command lines (lists of arguments) of the programs running in the prefix now."""
    marker = f"WINEPREFIX={prefix.path}".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                found.append([a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a])
        except OSError:
            continue
    return found


def running(prefix, names):
    """Which of the programs (Windows paths, or file names) run in the prefix now."""
    found = set()
    for args in processes(prefix):
        found.update(n for n in names if args and (args[0] == n or args[0].endswith("\\" + n)))
    return found


def bench(prefix, *args):
    result = prefix.run(BENCH, *args, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def install(prefix, package, language=0x0409):
    """Lays out the installed package; returns the INF that AudioDriver records."""
    out = bench(prefix, "install", prefix.windows_path(package), hex(language))
    return out.split("AudioDriver: ", 1)[1].strip()


def state(prefix):
    """Registry and files of the whole prefix (Wine's own noise left out)."""
    registry = {k: v for k, v in prefix.registry().items() if not k.startswith(REGISTRY_NOISE)}
    files = {k: v for k, v in prefix.files(top="", skip=()).items() if not k.startswith(FILE_NOISE)}
    return registry, files


def changes(before, after):
    """What changed between two states: (registry (added, removed, changed), files (...))."""
    return tuple(winebench.diff(b, a) for b, a in zip(before, after))


def devices(prefix):
    """{instance id: (setup class, first hardware id)} of every device, present or not."""
    lines = bench(prefix, "devices").splitlines()
    return {line.split("|")[0]: tuple(line.split("|")[1:]) for line in lines if "|" in line}


def product(prefix):
    """The value names of the product key now, read live (a registry snapshot would end the
    programs that run)."""
    result = prefix.run("reg", "query", PRODUCT_KEY, "/reg:32", timeout=60)
    return {line.split()[0].lower() for line in result.stdout.splitlines() if line.startswith("    ")}


def key(prefix, path):
    return winebench.view_key(prefix.arch, path, 32).lower()


def controls(prefix):
    return {c["id"]: c for c in prefix.controls(TITLE) if c["class"] != "#32770" or c["id"] == 0}


def wait_window(prefix):
    prefix.wait_window(TITLE)
    # The dialog's texts are set during its initialisation; a moment later it is fully drawn.
    time.sleep(0.5)


def answer_yes_and_wait_for_the_end(prefix, timeout=60):
    """Presses Yes and waits for the second run's end dialog (the confirmation is hidden first,
    but may still be on the screen for a moment); returns the end dialog's controls."""
    answer(prefix, "yes")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status, _ = prefix.ui("wait", TITLE, "5000")
        try:
            # The end dialog is the one without a No button.
            if status == 0 and 2 not in controls(prefix):
                time.sleep(0.5)
                return controls(prefix)
        except winebench.WineError:
            pass  # the window went between the two looks
        time.sleep(0.2)
    raise AssertionError("no end dialog: " + prefix.ui("windows")[1])


@contextlib.contextmanager
def removal(prefix, *args, env=None, version=None, timeout=90):
    """Starts the uninstaller from the program folder, with the bench watching its runs, and
    yields the first run's Popen. On leaving, waits until both runs have ended; the watcher's
    report (every window of theirs that was ever visible, with its size) is in .watched."""
    with prefix.started(BENCH, "watch", str(timeout * 1000), timeout=timeout + 30) as watcher:
        with prefix.started(uninstaller(prefix), *args, env=env, version=version, timeout=timeout) as process:
            yield process
    process.watched = watcher.output
    assert "ended" in watcher.output, watcher.output


def answer(prefix, how):
    {"yes": lambda: prefix.ui("click", TITLE, "1"),
     "no": lambda: prefix.ui("click", TITLE, "2"),
     "escape": lambda: prefix.ui("key", TITLE, "escape"),
     "close box": lambda: prefix.ui("close", TITLE)}[how]()


def shot(prefix, name):
    prefix.screenshot(os.path.join(ARTIFACTS, "uninstaller", name))


@contextlib.contextmanager
def stand_ins(prefix):
    """The version utility and the settings program running (the bench under their names), and
    another program that is not the package's; yields their Popens."""
    other = os.path.join(prefix.drive_c, "users", "root", "Temp", "Other Program.exe")
    with open(BENCH, "rb") as src, open(other, "wb") as dst:
        dst.write(src.read())
    program = program_folder(prefix)
    names = {"version": program + r"\VQX-7100_Version.exe", "settings": program + r"\VQX-7100_ASIO_Config.exe",
             "other": r"C:\users\root\Temp\Other Program.exe"}
    with contextlib.ExitStack() as stack:
        started = {name: stack.enter_context(prefix.started(path, "idle", timeout=120))
                   for name, path in names.items()}
        try:
            # Each is up once it shows among the prefix's processes.
            deadline = time.monotonic() + 30
            while running(prefix, names.values()) != set(names.values()) and time.monotonic() < deadline:
                time.sleep(0.1)
            assert all(p.poll() is None for p in started.values()), {n: p.poll() for n, p in started.items()}
            yield started
        finally:
            for process in started.values():
                if process.poll() is None:
                    process.kill()
