"""The uninstaller, Uninstall_VQX-7100.exe, run in fresh prefixes as Windows' list of installed
programs runs it (no arguments) or as the installer does ("-INST"), driven only through its
windows. Each test first lays out a complete installation with the bench program (files, keys,
shortcuts, ASIO registration, per-user settings, the mixer's devices, the INF in the store),
beside other products' devices, keys and folders that must survive."""
import os
import time

import pytest

import winebench
from conftest import gtest
from uninstallbench import (
    ASIO_KEY, BENCH, CLASS_KEY, COMPLETE, ERROR_TEXT, LANGUAGES, PRODUCT_KEY, PRODUCT_VALUES, RULES, SETTINGS_KEY,
    TEMP_COPY, TITLE, UNINSTALL_KEY, answer, bench, changes, controls, devices, install, key, product, processes,
    removal, running, shot, stand_ins, state, uninstaller, wait_window)

import asiohost  # noqa: E402  (its folder is on the path through uninstallbench)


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
    assert changes(before, state(prefix32)) == (([], [], []), ([], [], []))
    assert not os.path.exists(os.path.join(prefix32.drive_c, TEMP_COPY))


def test_silent_run_shows_no_window_and_the_copy_gets_after_no_dialog(prefix, package):
    install(prefix, package, 0x0409)
    copies = []
    with removal(prefix, "-INST") as first:
        deadline = time.monotonic() + 60
        while not copies and time.monotonic() < deadline:
            copies = [args for args in processes(prefix) if args and args[0].endswith("\\12345.exe")]
            time.sleep(0.05)
    assert first.returncode == 0
    assert copies and all(args[1:] == ["afterNoDialog"] for args in copies), copies
    assert "window:" not in first.watched, first.watched
    # The silent run removes everything, the product key too, and no message was waited for.
    registry, _ = state(prefix)
    for path in (PRODUCT_KEY, UNINSTALL_KEY, ASIO_KEY, SETTINGS_KEY):
        assert key(prefix, path) not in registry, path
    program_files = os.path.join(prefix.drive_c, "Program Files (x86)" if prefix.arch == "win64" else "Program Files")
    assert not os.path.exists(os.path.join(program_files, "Tamarok"))
    assert not os.path.exists(os.path.join(prefix.system32_32bit, "VQX-7100_ASIO.dll"))


def test_two_arguments_do_nothing_and_one_other_argument_is_the_second_run(prefix32, package):
    install(prefix32, package)
    before = state(prefix32)
    first = prefix32.run(uninstaller(prefix32), "after", "again", timeout=30)
    assert first.returncode == 0
    assert changes(before, state(prefix32)) == (([], [], []), ([], [], []))

    # Started from elsewhere, as the temporary copy is (a running program's file cannot go).
    copy = os.path.join(prefix32.drive_c, "Uninstall copy.exe")
    with open(os.path.join(package, "Uninstall_VQX-7100.exe"), "rb") as src, open(copy, "wb") as dst:
        dst.write(src.read())
    with prefix32.started(copy, "whatever") as second:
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
        again = prefix32.run(uninstaller(prefix32), timeout=30)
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
    assert running(prefix32, ("VQX-7100_VERSIO", "VQX-7100_ASIO_C")) == {"VQX-7100_VERSIO", "VQX-7100_ASIO_C"}
    with stand_ins(prefix32) as tools:
        prefix32.set_version("Uninstall_VQX-7100.exe", "win2k")
        with removal(prefix32, "-INST"):
            pass
        assert tools["version"].poll() is None and tools["settings"].poll() is None
    assert running(prefix32, ("VQX-7100_VERSIO", "VQX-7100_ASIO_C")) == set()
    inf_name = inf.rsplit("\\", 1)[1]
    left = set(os.listdir(store))
    if audio_driver == "store":
        assert inf_name not in left and inf_name[:-4] + ".pnf" not in left
    else:
        assert inf_name in left
        assert os.path.exists(os.path.join(prefix32.drive_c, "victim.inf"))
        assert os.path.exists(os.path.join(prefix32.drive_c, "victim.pnf"))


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


@pytest.mark.parametrize("planted", ["read-only", "running"])
def test_a_file_placed_at_the_temporary_path_never_runs(prefix32, package, planted):
    """Whatever lies at the temporary copy's path is copied over; when that fails (the file is
    a running program), nothing is started there."""
    install(prefix32, package)
    path = os.path.join(prefix32.drive_c, TEMP_COPY)
    with open(BENCH, "rb") as src, open(path, "wb") as dst:
        dst.write(src.read())
    log = os.path.join(prefix32.drive_c, "bench-starts.txt")
    env = {"VQX_BENCH_LOG": r"C:\bench-starts.txt"}
    if planted == "read-only":
        os.chmod(path, 0o444)
        with removal(prefix32, "-INST", env=env):
            pass
        with open(path, "rb") as f, open(os.path.join(package, "Uninstall_VQX-7100.exe"), "rb") as own:
            assert f.read() == own.read(), "the copy is the uninstaller, not what lay there"
        assert key(prefix32, PRODUCT_KEY) not in state(prefix32)[0], "the copy ran and finished"
    else:
        with prefix32.started(r"C:\users\root\Temp\12345.exe", "idle", timeout=60) as other:
            deadline = time.monotonic() + 30
            while not running(prefix32, ["12345.exe"]) and time.monotonic() < deadline:
                time.sleep(0.1)
            # The first run alone: the watcher would wait for the planted program too.
            first = prefix32.run(uninstaller(prefix32), "-INST", env=env, timeout=60)
            assert first.returncode == 0
            time.sleep(3)
            other.kill()
        starts = open(log, encoding="utf-16-le").read() if os.path.exists(log) else ""
        assert "afterNoDialog" not in starts, starts
        assert set(product(prefix32)) == set(PRODUCT_VALUES), "no second run, so the product key stays"
