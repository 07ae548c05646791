"""The uninstaller, Uninstall_VQX-7100.exe, run in fresh prefixes as Windows' list of installed
programs runs it (no arguments) or as the installer does ("-INST"), driven only through its
windows. Each test first lays out a complete installation with the bench program (files, keys,
shortcuts, ASIO registration, per-user settings, the mixer's devices, the INF in the store),
beside other products' devices, keys and folders that must survive."""
import contextlib
import os
import sys
import time

import pytest

import winebench
from conftest import ARTIFACTS, gtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "asiohost"))
import asiohost  # noqa: E402

TESTS_DIR = os.path.join(winebench.WIN32_DIR, "tests", "wine", "uninstaller")
BENCH = os.path.join(TESTS_DIR, "vqx_uninstall_bench.exe")
RULES = os.path.join(TESTS_DIR, "vqx_uninstaller_tests.exe")

TITLE = "VQX-7100"
PROGRAM = r"C:\Program Files\Tamarok\VQX-7100"
UNINSTALLER = PROGRAM + r"\Uninstall_VQX-7100.exe"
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
                  r"hkcu\software\microsoft\windows\currentversion\explorer")
FILE_NOISE = ("users/root/Temp/", "windows/temp/", "windows/logs/")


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


def devices(prefix):
    """{instance id: (setup class, first hardware id)} of every device, present or not."""
    lines = bench(prefix, "devices").splitlines()
    return {line.split("|")[0]: tuple(line.split("|")[1:]) for line in lines if "|" in line}


def product(prefix):
    return winebench.lookup(prefix.registry(), winebench.view_key(prefix.arch, PRODUCT_KEY, 32)) or {}


def key(prefix, path):
    return winebench.view_key(prefix.arch, path, 32).lower()


def controls(prefix):
    return {c["id"]: c for c in prefix.controls(TITLE) if c["class"] != "#32770" or c["id"] == 0}


def wait_window(prefix, timeout_ms=30000):
    status, _ = prefix.ui("wait", TITLE, str(timeout_ms))
    assert status == 0, prefix.ui("windows")[1]
    # The dialog's texts are set during its initialisation; a moment later it is fully drawn.
    time.sleep(0.5)


@contextlib.contextmanager
def removal(prefix, *args, env=None, version=None, timeout=90):
    """Starts the uninstaller from the program folder, with the bench watching its runs, and
    yields the first run's Popen. On leaving, waits until both runs have ended; the watcher's
    report (every window of theirs that was ever visible, with its size) is in .watched."""
    with prefix.started(BENCH, "watch", str(timeout * 1000), timeout=timeout + 30) as watcher:
        with prefix.started(UNINSTALLER, *args, env=env, version=version, timeout=timeout) as process:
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
    names = {"version": PROGRAM + r"\VQX-7100_Version.exe", "settings": PROGRAM + r"\VQX-7100_ASIO_Config.exe",
             "other": r"C:\users\root\Temp\Other Program.exe"}
    with contextlib.ExitStack() as stack:
        running = {name: stack.enter_context(prefix.started(path, "idle", timeout=120))
                   for name, path in names.items()}
        time.sleep(1)
        assert all(p.poll() is None for p in running.values())
        yield running
        running["other"].kill()


def test_rules(prefix32):
    gtest(prefix32, RULES, "*")


@pytest.mark.parametrize("language", [0x0407], ids=["german"])
def test_yes_removes_the_package_and_leaves_only_what_stays(prefix, package, language):
    bench(prefix, "others")
    others = devices(prefix)
    before_registry, before_files = state(prefix)
    inf = install(prefix, package, language)
    mixer = set(devices(prefix)) - set(others)
    assert len(mixer) == 4, mixer
    # The kernel driver lies in the native drivers folder (on 64-bit Windows not the one a
    # 32-bit program calls System32).
    driver = os.path.join(prefix.drive_c, "windows", "system32", "drivers",
                          "VQX-7100Audio64.sys" if prefix.arch == "win64" else "VQX-7100Audio.sys")
    assert os.path.exists(driver)

    env = {"WINEDEBUG": "fixme+setupapi"}
    with stand_ins(prefix) as tools:
        with removal(prefix, env=env) as first:
            wait_window(prefix)
            assert controls(prefix)[1000]["text"] == LANGUAGES[language][0]
            answer(prefix, "yes")
            wait_window(prefix)
            end = controls(prefix)
            shot(prefix, f"{prefix.arch}-end-complete.png")
            assert end[1000]["text"] == COMPLETE[language]
            # The product key stays until the message has been read.
            assert set(product(prefix)) == set(PRODUCT_VALUES)
            assert tools["version"].poll() is not None and tools["settings"].poll() is not None
            assert tools["other"].poll() is None, "a program not of the package was stopped"
            prefix.ui("click", TITLE, "1")
    assert first.returncode == 0

    # SetupUninstallOEMInfW was given the INF's name, with flags 0; Wine then only says that it
    # does not delete it (it deletes with SUOI_FORCEDELETE alone), so the INF and its PNF stay.
    inf_name = inf.rsplit("\\", 1)[1]
    assert f"SetupUninstallOEMInfW not deleting L\"C:\\\\windows\\\\inf\\\\{inf_name}\"" in first.output, first.output
    after_devices = devices(prefix)
    assert after_devices == others, "the mixer's devices go, every other device stays"

    after_registry, after_files = state(prefix)
    added, removed, changed = winebench.diff(before_registry, after_registry)
    inf_files = {f"windows/inf/{inf_name}", f"windows/inf/{inf_name[:-4]}.pnf"}
    # What stays: the COM class of the ASIO library (it is not the uninstaller's to remove).
    class_key = key(prefix, CLASS_KEY)
    assert sorted(a for a in added if not isinstance(a, tuple)) == [class_key, class_key + r"\inprocserver32"]
    assert [a for a in added if isinstance(a, tuple) and not a[0].startswith(class_key)] == []
    assert removed == [] and changed == [], (removed, changed)
    added, removed, changed = winebench.diff(before_files, after_files)
    assert set(added) == inf_files and removed == [] and changed == [], (added, removed, changed)
    assert not os.path.exists(driver)
    assert os.path.exists(os.path.join(prefix.drive_c, TEMP_COPY)), "the temporary copy stays"


@pytest.mark.parametrize("how", ["no", "escape", "close box"])
def test_no_escape_and_the_close_box_change_nothing(prefix32, package, how):
    install(prefix32, package)
    before = state(prefix32)
    with removal(prefix32) as first:
        wait_window(prefix32)
        answer(prefix32, how)
    assert first.returncode == 0
    assert state(prefix32) == before
    assert not os.path.exists(os.path.join(prefix32.drive_c, TEMP_COPY))


def test_silent_run_shows_no_window_and_the_copy_gets_after_no_dialog(prefix, package):
    install(prefix, package, 0x0409)
    copies = []
    with removal(prefix, "-INST") as first:
        deadline = time.monotonic() + 60
        while not copies and time.monotonic() < deadline:
            copies = [_cmdline(pid) for pid in os.listdir("/proc") if pid.isdigit() and b"12345.exe" in _cmdline(pid)]
            time.sleep(0.05)
    assert first.returncode == 0
    assert copies and all(c.rstrip(b"\0").endswith(b"afterNoDialog") for c in copies), copies
    assert "window:" not in first.watched, first.watched
    # The silent run removes everything, the product key too, and no message was waited for.
    registry, _ = state(prefix)
    for path in (PRODUCT_KEY, UNINSTALL_KEY, ASIO_KEY, SETTINGS_KEY):
        assert key(prefix, path) not in registry, path
    program_files = os.path.join(prefix.drive_c, "Program Files (x86)" if prefix.arch == "win64" else "Program Files")
    assert not os.path.exists(os.path.join(program_files, "Tamarok"))
    assert not os.path.exists(os.path.join(prefix.system32_32bit, "VQX-7100_ASIO.dll"))


def _cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def test_two_arguments_do_nothing_and_one_other_argument_is_the_second_run(prefix32, package):
    install(prefix32, package)
    before = state(prefix32)
    with removal(prefix32, "after", "again") as first:
        pass
    assert first.returncode == 0 and "window:" not in first.watched
    assert state(prefix32) == before

    with removal(prefix32, "whatever") as second:
        wait_window(prefix32)
        assert controls(prefix32)[1000]["text"] == COMPLETE[0x0409]
        prefix32.ui("click", TITLE, "1")
    assert second.returncode == 0
    registry, files = state(prefix32)
    # The second run's part only: the program folder, the library and the product key.
    assert key(prefix32, PRODUCT_KEY) not in registry
    assert key(prefix32, UNINSTALL_KEY) in registry and key(prefix32, ASIO_KEY) in registry
    assert not any(f.startswith("Program Files/Tamarok/VQX-7100/Uninstall") for f in files)
    assert "Program Files/Tamarok/VQX-7100/VQX-7100_Version.exe" in files
    assert "windows/system32/VQX-7100_ASIO.dll" not in files


def test_a_second_first_run_ends_at_once(prefix32, package):
    install(prefix32, package)
    with removal(prefix32) as first:
        wait_window(prefix32)
        started = time.monotonic()
        again = prefix32.run(UNINSTALLER, timeout=30)
        assert again.returncode == 0 and time.monotonic() - started < 15
        assert prefix32.ui("windows")[1].count('"VQX-7100"') == 1
        answer(prefix32, "no")
    assert first.returncode == 0


def test_a_library_in_use_is_reported_and_the_product_key_stays(prefix32, package):
    install(prefix32, package)
    with asiohost.holding(prefix32, "--driver", asiohost.DRIVER_NAME, timeout=120):
        with removal(prefix32) as first:
            wait_window(prefix32)
            answer(prefix32, "yes")
            wait_window(prefix32)
            shot(prefix32, "win32-end-error.png")
            assert controls(prefix32)[1000]["text"] == ERROR_TEXT
            prefix32.ui("click", TITLE, "1")
    assert first.returncode == 0
    assert set(product(prefix32)) == set(PRODUCT_VALUES)
    assert os.path.exists(os.path.join(prefix32.system32_32bit, "VQX-7100_ASIO.dll"))


@pytest.mark.parametrize("audio_driver", ["store", "elsewhere"])
def test_windows_2000_deletes_the_inf_directly_and_stops_the_tools_by_15_characters(
        prefix32, package, audio_driver):
    inf = install(prefix32, package)
    store = os.path.join(prefix32.drive_c, "windows", "inf")
    if audio_driver == "elsewhere":
        # A value changed to name another file: that file and its PNF are not the package's.
        for name in ("victim.inf", "victim.pnf"):
            with open(os.path.join(prefix32.drive_c, name), "w") as f:
                f.write("[Version]\n")
        prefix32.run("reg", "add", r"HKLM\Software\Tamarok\VQX-7100", "/v", "AudioDriver", "/t", "REG_MULTI_SZ",
                     "/d", r"C:\victim.inf", "/f", check=True)
    # Windows 2000 reports 15 characters of an executable's name: processes named so stop, the
    # full names are not looked for.
    short = {name: os.path.join(prefix32.drive_c, "Program Files", "Tamarok", "VQX-7100", name)
             for name in ("VQX-7100_VERSIO", "VQX-7100_ASIO_C")}
    for path in short.values():
        with open(BENCH, "rb") as src, open(path, "wb") as dst:
            dst.write(src.read())
        bench(prefix32, "spawn", prefix32.windows_path(path))
    assert _running(("VQX-7100_VERSIO", "VQX-7100_ASIO_C")) == {"VQX-7100_VERSIO", "VQX-7100_ASIO_C"}
    with stand_ins(prefix32) as tools:
        prefix32.set_version("Uninstall_VQX-7100.exe", "win2k")
        with removal(prefix32, "-INST"):
            pass
        assert tools["version"].poll() is None and tools["settings"].poll() is None
        tools["version"].kill()
        tools["settings"].kill()
    assert _running(("VQX-7100_VERSIO", "VQX-7100_ASIO_C")) == set()
    inf_name = inf.rsplit("\\", 1)[1]
    left = set(os.listdir(store))
    if audio_driver == "store":
        assert inf_name not in left and inf_name[:-4] + ".pnf" not in left
    else:
        assert inf_name in left
        assert os.path.exists(os.path.join(prefix32.drive_c, "victim.inf"))
        assert os.path.exists(os.path.join(prefix32.drive_c, "victim.pnf"))


def _running(names):
    found = set()
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            line = _cmdline(pid).split(b"\0")[0].decode("utf-8", "replace")
            found.update(n for n in names if line.endswith("\\" + n))
    return found


@pytest.mark.skip(reason="Wine resolves C:\\windows\\Sysnative inside ntdll for every WOW64 process "
                         "and no prefix setting or file turns that off, so the System32 fallback with "
                         "redirection switched off cannot be reached under Wine")
def test_64_bit_driver_file_goes_with_sysnative_unusable():
    pass


def test_running_again_after_a_complete_removal_still_finishes_with_success(prefix32, package):
    install(prefix32, package)
    saved = os.path.join(prefix32.drive_c, "Uninstall_VQX-7100.exe")
    with open(os.path.join(package, "Uninstall_VQX-7100.exe"), "rb") as src, open(saved, "wb") as dst:
        dst.write(src.read())
    with removal(prefix32, "-INST"):
        pass
    os.unlink(os.path.join(prefix32.drive_c, TEMP_COPY))
    with prefix32.started(BENCH, "watch", "90000", timeout=120) as watcher:
        with prefix32.started(saved, timeout=90):
            wait_window(prefix32)
            answer(prefix32, "yes")
            wait_window(prefix32)
            assert controls(prefix32)[1000]["text"] == COMPLETE[0x0409]
            prefix32.ui("click", TITLE, "1")
    assert "ended" in watcher.output
    assert os.path.exists(os.path.join(prefix32.drive_c, TEMP_COPY))


def test_a_file_placed_at_the_temporary_path_is_replaced_before_it_runs(prefix32, package):
    install(prefix32, package)
    planted = os.path.join(prefix32.drive_c, TEMP_COPY)
    with open(BENCH, "rb") as src, open(planted, "wb") as dst:
        dst.write(src.read())
    os.chmod(planted, 0o444)
    with removal(prefix32, "-INST"):
        pass
    with open(planted, "rb") as f, open(os.path.join(package, "Uninstall_VQX-7100.exe"), "rb") as own:
        assert f.read() == own.read(), "the copy is the uninstaller, not what lay there"
    assert key(prefix32, PRODUCT_KEY) not in state(prefix32)[0]


def test_both_dialogs_in_every_language_and_the_font_rule(prefix32, package):
    # A copy outside the program folder, which each second run would empty.
    program = os.path.join(prefix32.drive_c, "Uninstall_VQX-7100.exe")
    with open(os.path.join(package, "Uninstall_VQX-7100.exe"), "rb") as src, open(program, "wb") as dst:
        dst.write(src.read())
    gui_face = bench(prefix32, "guifont").strip()
    for language, (question, yes, no, ok) in LANGUAGES.items():
        # The second run deletes the product key after its message: InstallLanguage anew.
        prefix32.run("reg", "add", r"HKLM\Software\Tamarok\VQX-7100", "/v", "InstallLanguage", "/t", "REG_DWORD",
                     "/d", str(language), "/f", check=True)
        with prefix32.started(program, timeout=60) as first:
            wait_window(prefix32)
            main = controls(prefix32)
            shot(prefix32, f"main-{language}.png")
            answer(prefix32, "no")
        assert first.returncode == 0
        with prefix32.started(program, "after", timeout=60):
            wait_window(prefix32)
            end = controls(prefix32)
            shot(prefix32, f"end-{language}.png")
            prefix32.ui("click", TITLE, "1")

        assert (main[1000]["text"], main[1]["text"], main[2]["text"]) == (question, yes, no), language
        assert main[1].get("default") and end[1].get("default")
        assert end[1]["text"] == ok, language
        expected_face = gui_face if language in EAST_ASIAN else "Arial"
        for dialog in (main, end):
            fonts = {(c["font"], c["fontHeight"]) for c in dialog.values()}
            assert fonts == {(expected_face, -12)}, (language, dialog)
