"""The uninstaller where its situation is out of the ordinary: the ASIO library in use, Windows
2000, a 64-bit Windows without a working Sysnative, a second removal after a complete one, a
file someone placed at the temporary copy's path; and its rules under GoogleTest."""
import os
import time

import pytest

import winebench
from conftest import gtest
from uninstallbench import (
    BENCH, COMPLETE, ERROR_TEXT, PRODUCT_KEY, PRODUCT_VALUES, RULES, TEMP_COPY, TITLE,
    answer_yes_and_wait_for_the_end, bench, controls, install, key, product, removal, running, shot, stand_ins,
    state, uninstaller, wait_window)

import asiohost  # noqa: E402  (its folder is on the path through uninstallbench)

# Runs a program as 64-bit Windows without the Sysnative alias answers it.
NO_SYSNATIVE = os.path.join(winebench.WIN32_DIR, "tests", "wine", "version", "vqx_nosysnative.exe")


def test_rules(prefix32):
    gtest(prefix32, RULES, "*")


def test_a_library_in_use_is_reported_and_the_product_key_stays(prefix32, package):
    install(prefix32, package)
    with asiohost.holding(prefix32, "--driver", asiohost.DRIVER_NAME, timeout=120):
        with removal(prefix32) as first:
            wait_window(prefix32)
            answer_yes_and_wait_for_the_end(prefix32)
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


def test_64_bit_driver_file_goes_with_sysnative_unusable(request, package):
    """Wine always answers the Sysnative alias: the first run runs with its own file calls through
    the alias refused, as on 64-bit Windows without it, and must delete the driver from System32
    with redirection switched off."""
    prefix = winebench.Prefix.copy_of(
        "win64", os.path.join(winebench.WINE_DIR, "prefixes", f"uninstaller-nosysnative-{os.getpid()}"))
    request.addfinalizer(prefix.remove)
    install(prefix, package)
    native = os.path.join(prefix.drive_c, "windows", "system32", "drivers", "VQX-7100Audio64.sys")
    assert os.path.exists(native)
    env = {"VQX_NOSYSNATIVE_TARGET": "Uninstall_VQX-7100.exe"}
    with prefix.started(BENCH, "watch", "90000", timeout=120) as watcher:
        first = prefix.run(NO_SYSNATIVE, uninstaller(prefix), "-INST", env=env, timeout=90)
    assert first.returncode == 0 and "ended" in watcher.output, first.stdout + first.stderr
    assert r"refused: C:\windows\Sysnative\Drivers\VQX-7100Audio64.sys" in first.stderr, first.stderr
    assert not os.path.exists(native)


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
            answer_yes_and_wait_for_the_end(prefix32)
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
