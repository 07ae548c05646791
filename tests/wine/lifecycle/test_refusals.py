"""A user who may not or will not go on: a standard user is refused with text 119, a user who
cancels at one of the installer's questions is told so, and the prefix is as it was before;
after an installation, No to the uninstaller and Cancel in the settings program change nothing."""
import pytest

import winebench
from lifecycle import (ASIO_CONFIG, INSTALLER, MODEL, SETTINGS_KEY, UNINSTALLER, Journey, body_of,
                       installer_text, need, release)  # noqa: F401 (the fixture)

UNCHANGED = {"registry": ([], [], []), "files": ([], [], [])}


def test_a_standard_user_is_refused_and_nothing_changes(prefix32, release):
    need(release, INSTALLER)
    j = Journey(prefix32, release, "standard-user")
    with prefix32.started(winebench.VQXUI, "limited", j.installer_path, timeout=120) as process:
        j.answer(f"{MODEL} Setup", None, 1, "language")
        controls = j.answer(MODEL, body_of(119), 1, "refused")
        assert 2 not in controls or not controls[2]["visible"], "a single OK button"
    assert process.returncode is not None, process.output
    assert j.changes() == UNCHANGED


@pytest.mark.parametrize("question", ["language", "confirmation"])
def test_cancel_at_a_question_changes_nothing(prefix32, release, question):
    need(release, INSTALLER)
    j = Journey(prefix32, release, f"cancel-at-{question}")
    with prefix32.started(j.installer_path, timeout=120) as process:
        if question == "language":
            j.answer(f"{MODEL} Setup", None, 2, "language-cancel")
        else:
            j.answer(f"{MODEL} Setup", None, 1, "language")
            controls = j.answer(MODEL, body_of(122), 2, "confirm-cancel")
            assert controls[2]["text"] == installer_text(112)
            j.answer(MODEL, body_of(123), 1, "cancelled")
        j.gone(MODEL)
    assert process.returncode == 0, process.output
    assert j.changes() == UNCHANGED


def test_no_to_the_uninstaller_and_cancel_in_the_settings_change_nothing(prefix32, release):
    need(release, INSTALLER, UNINSTALLER, ASIO_CONFIG)
    j = Journey(prefix32, release, "cancel-after-installing")
    j.install()
    installed = j.snapshot()

    title = f"{MODEL} ASIO Settings Utility"
    with prefix32.started(j.program(ASIO_CONFIG), timeout=120) as process:
        j.window(title)
        assert prefix32.ui("trackbar", title, "1007", "20")[0] == 0
        j.press(title, 1011)
        j.window(title, f"{20 * 64} Sample")
        j.shot("settings-cancel", title)
        j.press(title, 2)
        j.gone(title)
    assert process.returncode == 0, process.output
    with prefix32.started(j.uninstall_string(), timeout=120) as process:
        j.answer(MODEL, "Would you like to uninstall the drivers?", 2, "uninstall-no")
        j.gone(MODEL)
    assert not j.temp_copy_left(), "No must not start the removal"

    # The settings program's first start made the per-user key with the library's defaults.
    registry, files = j.snapshot()
    added, removed, changed = winebench.diff(installed[0], registry)
    assert (added, removed, changed) == ([SETTINGS_KEY.lower()], [], []), (added, removed, changed)
    assert winebench.lookup(registry, SETTINGS_KEY, "blockNum") == ("dword", 4)
    assert winebench.lookup(registry, SETTINGS_KEY, "bitResolution") == ("dword", 0)
    assert winebench.diff(installed[1], files) == ([], [], [])
