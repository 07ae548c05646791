"""The UI helper itself, on a small dialog: what it lists, and that its actions reach the
program as a user's would (a moved trackbar notifies its dialog, a clicked check box ticks)."""
import os
import time

import pytest

import winebench

TARGET = os.path.join(winebench.WIN32_DIR, "tests", "wine", "vqx_ui_target.exe")
TITLE = "VQX UI Target"


def read_state(path):
    with open(path, encoding="ascii") as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


def test_helper_lists_and_drives_a_dialog(prefix32, tmp_path):
    out = tmp_path / "state.txt"
    env = {"VQX_UI_TARGET_OUT": prefix32.windows_path(str(out))}
    with prefix32.started(TARGET, env=env) as process:
        prefix32.wait_window(TITLE, process)
        controls = {c["id"]: c for c in prefix32.controls(TITLE)}
        trackbar, check = controls[1000], controls[1001]
        assert (trackbar["position"], trackbar["min"], trackbar["max"]) == (4, 1, 64)
        assert check["checked"] is False and check["text"] == "Option"
        assert controls[1]["default"] and controls[1]["visible"] and controls[1]["enabled"]
        assert trackbar["width"] > 0 and trackbar["height"] > 0
        # The template's font, read in the dialog's own process: 8 points at 96 dpi.
        assert (controls[1]["font"], controls[1]["fontHeight"]) == ("MS Shell Dlg", -11)

        assert prefix32.ui("trackbar", TITLE, "1000", "17")[0] == 0
        assert prefix32.ui("click", TITLE, "Option")[0] == 0
        controls = {c["id"]: c for c in prefix32.controls(TITLE)}
        assert controls[1000]["position"] == 17 and controls[1001]["checked"] is True
        assert prefix32.ui("key", TITLE, "enter")[0] == 0
        assert prefix32.ui("gone", TITLE, "10000")[0] == 0
    assert process.returncode == 0, "Enter is the default button, OK"
    state = read_state(out)
    assert state == {"position": "17", "notified": "17", "scrolls": "2", "checked": "1"}


def test_helper_close_and_escape_cancel_and_missing_windows_fail(prefix32, tmp_path):
    for action in (("close", TITLE), ("key", TITLE, "escape"), ("click", TITLE, "2")):
        with prefix32.started(TARGET) as process:
            prefix32.wait_window(TITLE, process)
            assert prefix32.ui(*action)[0] == 0
        assert process.returncode == 3, action
    status, out = prefix32.ui("click", "No Such Window", "1")
    assert status == 1 and "no visible window" in out
    assert prefix32.ui("wait", "No Such Window", "300")[0] == 1


def test_windows_are_found_without_waiting_for_a_program_slow_to_answer(prefix32):
    # Eight windows that each take 1.5 s to answer a question about their text: asking them all
    # would keep a half-second wait going for 24 s, and a list of the windows as long.
    with prefix32.started(TARGET, env={"VQX_UI_TARGET_SLOW": "8"}) as process:
        prefix32.wait_window(TITLE, process)
        start = time.monotonic()
        assert prefix32.ui("wait", "No Such Window", "500", timeout=120)[0] == 1
        status, out = prefix32.ui("windows", timeout=120)
        took = time.monotonic() - start
        assert status == 0 and out.count('"VQX UI Target') == 8, out
        assert took < 20, f"the wait and the list took {took:.0f} s"
        assert prefix32.ui("close", TITLE)[0] == 0


def test_limited_runs_a_program_as_a_standard_user(prefix32):
    # Wine runs everything as an administrator; the limited token keeps the group deny-only (it
    # still appears in the token's groups, as under UAC) and has no shutdown privilege.
    assert prefix32.ui("admin") == (0, "member=1 enabled=1 shutdown=1\n")
    status, out = prefix32.ui("limited", prefix32.windows_path(winebench.VQXUI), "admin")
    assert (status, out) == (0, "member=1 enabled=0 shutdown=0\n")
    status, _ = prefix32.ui("limited", prefix32.windows_path(winebench.VQXUI), "wait", "No Such", "100")
    assert status == 1, "the program's exit status comes back"


def test_the_window_wait_ends_when_the_program_ends_without_its_window(prefix32):
    with prefix32.started(winebench.VQXUI, "admin") as process:
        start = time.monotonic()
        with pytest.raises(AssertionError, match="ended with status 0"):
            prefix32.wait_window("No Such Window", process)
        assert time.monotonic() - start < 30, "it waited for the whole limit"
