"""The display launcher that every Wine suite runs under: a display of its own for each, even
when all of them start at once, the command's exit status unchanged, the server always stopped."""
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

import winebench

LAUNCHER = [sys.executable, os.path.join(winebench.ROOT, "tools", "wine", "xdisplay.py")]
# More than start together when the prefix templates are made and ctest -j15 lets the Wine
# suites go.
AT_ONCE = 24
# A command that records where it ran, keeps a copy of its cookie for the test, and shows
# that its display answers to it.
RECORD = ('echo "$DISPLAY" > "$OUT/display"; cp "$XAUTHORITY" "$OUT/authority"; '
          'echo "$XAUTHORITY" > "$OUT/authority-path"; xwd -root -silent > /dev/null')


def launch(script, out, **popen):
    return subprocess.Popen(LAUNCHER + ["--", "sh", "-c", script], stdin=subprocess.DEVNULL,
                            env=dict(os.environ, OUT=str(out)), **popen)


def answers(out):
    """Whether the display the command ran on still answers to the command's cookie."""
    display = (out / "display").read_text().strip()
    env = dict(os.environ, DISPLAY=display, XAUTHORITY=str(out / "authority"))
    return subprocess.run(["xwd", "-root", "-silent"], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=30).returncode == 0


def launcher_files(out):
    """The folder in which the launcher kept the command's cookie."""
    return os.path.dirname((out / "authority-path").read_text().strip())


def test_launchers_started_at_once_each_get_a_display_of_their_own(tmp_path):
    outs = [tmp_path / str(i) for i in range(AT_ONCE)]
    for out in outs:
        out.mkdir()
    # Each waits for all the others to have started their servers, so that any two that shared
    # a display would both be using it.
    script = (RECORD + '; touch "$OUT/up"; i=0; '
              f'while [ $(ls "$OUT"/../*/up 2>/dev/null | wc -l) -lt {AT_ONCE} ] && [ $i -lt 600 ]; '
              'do sleep 0.1; i=$((i + 1)); done; xwd -root -silent > /dev/null')
    launchers = [launch(script, out, stderr=subprocess.PIPE) for out in outs]
    results = [(p.communicate(timeout=240)[1].decode(), p.returncode) for p in launchers]
    assert [r for r in results if r[1] != 0] == []
    displays = [(out / "display").read_text().strip() for out in outs]
    assert sorted(set(displays)) == sorted(displays)


@pytest.mark.parametrize("script, status", [
    pytest.param("true", 0, id="success"),
    pytest.param("exit 7", 7, id="failure"),
    pytest.param("kill -TERM $$", 128 + signal.SIGTERM, id="ended-by-signal"),
])
def test_command_status_passes_through_and_the_server_stops(tmp_path, script, status):
    launcher = launch(f"{RECORD} && {script}", tmp_path)
    assert launcher.wait(timeout=60) == status
    assert not answers(tmp_path)
    assert not os.path.exists(launcher_files(tmp_path))


@pytest.mark.parametrize("signum, status", [
    pytest.param(signal.SIGTERM, 128 + signal.SIGTERM, id="terminated"),
    # As when CTest kills a test that ran out of time: nothing runs in the launcher any more.
    pytest.param(signal.SIGKILL, -signal.SIGKILL, id="killed"),
])
def test_server_stops_when_the_launcher_is_ended(tmp_path, signum, status):
    launcher = launch(f'{RECORD} && touch "$OUT/up" && exec sleep 60', tmp_path,
                      start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while not (tmp_path / "up").exists():
            assert launcher.poll() is None and time.monotonic() < deadline
            time.sleep(0.1)
        assert answers(tmp_path)
        launcher.send_signal(signum)
        assert launcher.wait(timeout=30) == status
        deadline = time.monotonic() + 10
        while answers(tmp_path):
            assert time.monotonic() < deadline, "the server outlived its launcher"
            time.sleep(0.2)
        # A killed launcher cannot remove its files; a terminated one does.
        assert os.path.exists(launcher_files(tmp_path)) == (signum == signal.SIGKILL)
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(launcher.pid, signal.SIGKILL)
        if (tmp_path / "authority-path").exists():
            shutil.rmtree(launcher_files(tmp_path), ignore_errors=True)


def test_failures_of_its_own_are_told_apart_from_the_command(tmp_path):
    cases = [
        (["--", str(tmp_path / "missing")], 127, "cannot run"),
        (["--screen", "64x64x7", "true"], 1, "Xvfb ended with status"),
        (["--screen", "64x64", "true"], 2, "not WIDTHxHEIGHTxDEPTH"),
        ([], 2, "a command to run is needed"),
    ]
    for args, status, message in cases:
        result = subprocess.run(LAUNCHER + args, capture_output=True, text=True, timeout=60)
        assert (result.returncode, message in result.stderr) == (status, True), (args, result)
