"""A user who may not or will not install: a standard user is refused with text 119, and a user
who cancels at a question is told so; either way the prefix is as it was before."""
import pytest

import winebench
from lifecycle import INSTALLER, MODEL, Journey, body_of, installer_text, need, release  # noqa: F401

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
