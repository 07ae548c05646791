"""The uninstaller's ordinary removals: Uninstall_VQX-7100.exe run in fresh prefixes as Windows'
list of installed programs runs it (no arguments) or as the installer does ("-INST"), driven only
through its windows. Each test first lays out a complete installation with the bench program (files, keys,
shortcuts, ASIO registration, per-user settings, the mixer's devices, the INF in the store),
beside other products' devices, keys and folders that must survive."""
import os
import time

import pytest

import winebench
from uninstallbench import (
    ASIO_KEY, CLASS_KEY, COMPLETE, LANGUAGES, PRODUCT_KEY, PRODUCT_VALUES, SETTINGS_KEY, TEMP_COPY, TITLE,
    UNINSTALL_KEY, answer, answer_yes_and_wait_for_the_end, bench, changes, controls, devices, install, key, processes, product, removal, shot,
    stand_ins, state, uninstaller, wait_window)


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
            answer_yes_and_wait_for_the_end(prefix)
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
