"""The installer's language library, loaded and called by ordinal the way the installer does,
its language dialog driven through the UI helper."""
import os

import pytest

import winebench
from conftest import ARTIFACTS, COMPONENT_TESTS, gtest

PRODUCT_KEY = r"HKLM\Software\Tamarok\VQX-7100"
LANGUAGE_LIST = "1001"
NATIVE_NAMES = ["English", "Deutsch", "Français", "Italiano", "Español", "Nederlands", "Português",
                "Русский", "日本語", "한국어", "简体中文", "繁體中文"]


def package_env(prefix, package, **extra):
    env = {"VQX_PACKAGE_DIR": prefix.windows_path(package)}
    env.update(extra)
    return env


def recorded_language(prefix):
    key = winebench.view_key(prefix.arch, PRODUCT_KEY, 32)
    return winebench.lookup(prefix.registry(), key, "InstallLanguage")


# Windows UI language (from the locale Wine is started in) -> the package language chosen.
UI_LANGUAGES = [
    ("en_US.UTF-8", 0x0409), ("de_DE.UTF-8", 0x0407), ("de_CH.UTF-8", 0x0407),
    ("ja_JP.UTF-8", 0x0411), ("ko_KR.UTF-8", 0x0412), ("zh_CN.UTF-8", 0x0804),
    ("zh_TW.UTF-8", 0x0404), ("zh_HK.UTF-8", 0x0404), ("pt_BR.UTF-8", 0x0816),
    ("es_MX.UTF-8", 0x0C0A), ("ru_RU.UTF-8", 0x0419), ("pl_PL.UTF-8", 0x0409),
]


def test_texts_ordinals_and_silent_choice(prefix, package):
    for lang, expected in UI_LANGUAGES:
        gtest(prefix, COMPONENT_TESTS, "InstRes.*:InstResRules.*",
              env=package_env(prefix, package, LANG=lang, VQX_EXPECT_LANGUAGE=hex(expected)))
    # The last run's ordinal 11 left the language of its UI language in the 32-bit view.
    assert recorded_language(prefix) == ("dword", UI_LANGUAGES[-1][1])


def run_dialog(prefix, package, expect, lang, title, drive, screenshot=None):
    """Starts ordinal 8 in the test program, waits for the dialog captioned title, lets
    drive(prefix, title) act on it, and returns the controls seen when it opened."""
    env = package_env(prefix, package, LANG=lang, VQX_DIALOG_EXPECT=expect)
    with prefix.started(COMPONENT_TESTS, "--gtest_filter=InstRes.LanguageDialog", env=env) as process:
        prefix.wait_window(title, process)
        controls = prefix.controls(title)
        if screenshot:
            prefix.screenshot(os.path.join(ARTIFACTS, screenshot))
        drive(prefix, title)
    assert process.returncode == 0, process.output
    assert "[  PASSED  ] 1 test" in process.output, process.output
    return controls


def by_id(controls, control_id):
    return next(c for c in controls if c["id"] == int(control_id) and c["class"] != "#32770")


@pytest.mark.parametrize("how,drive", [
    ("cancel button", lambda p, t: p.ui("click", t, "2")),
    ("escape", lambda p, t: p.ui("key", t, "escape")),
    ("close box", lambda p, t: p.ui("close", t)),
])
def test_dialog_cancel_returns_zero(prefix32, package, how, drive):
    run_dialog(prefix32, package, "cancel", "en_US.UTF-8", "VQX-7100 Setup", drive)


def test_dialog_lists_the_languages_in_their_own_names_and_records_the_choice(prefix32, package):
    seen = {}

    def choose_japanese(p, title):
        status, out = p.ui("select", title, LANGUAGE_LIST, str(NATIVE_NAMES.index("日本語")))
        assert status == 0, out
        # The dialog now speaks Japanese.
        p.wait_window("VQX-7100 セットアップ")
        seen["japanese"] = p.controls("VQX-7100 セットアップ")
        p.screenshot(os.path.join(ARTIFACTS, "language-dialog-japanese.png"))
        p.ui("click", "VQX-7100 セットアップ", "1")

    controls = run_dialog(prefix32, package, "0x0411", "en_US.UTF-8", "VQX-7100 Setup", choose_japanese,
                          screenshot="language-dialog.png")
    listbox = by_id(controls, LANGUAGE_LIST)
    assert listbox["items"] == NATIVE_NAMES
    assert listbox["selected"] == 0, "English is the user's UI language here"
    assert by_id(controls, 1)["text"] == "OK" and by_id(controls, 1).get("default")
    assert by_id(controls, 2)["text"] == "Cancel"
    assert "language" in by_id(controls, 1000)["text"]
    assert by_id(seen["japanese"], 2)["text"] == "キャンセル"
    assert recorded_language(prefix32) == ("dword", 0x0411)


def test_dialog_preselects_the_ui_language_and_enter_accepts_it(prefix32, package):
    controls = run_dialog(prefix32, package, "0x040c", "fr_FR.UTF-8", "Installation de VQX-7100",
                          lambda p, t: p.ui("key", t, "enter"))
    assert by_id(controls, LANGUAGE_LIST)["selected"] == NATIVE_NAMES.index("Français")
    assert by_id(controls, 2)["text"] == "Annuler"
    assert recorded_language(prefix32) == ("dword", 0x040C)


@pytest.mark.parametrize("version", ["win2k", "winxp", "win10"])
def test_platform_check_accepts_supported_windows(prefix32, package, version):
    gtest(prefix32, COMPONENT_TESTS, "InstRes.PlatformCheckOnThisWindows", version=version,
          env=package_env(prefix32, package, VQX_EXPECT_PLATFORM_OK="1"))


def test_platform_check_refuses_windows_98_after_a_message(prefix32, package):
    prefix32.set_version(COMPONENT_TESTS, "win98")
    env = package_env(prefix32, package, VQX_EXPECT_PLATFORM_OK="0")
    with prefix32.started(COMPONENT_TESTS, "--gtest_filter=InstRes.PlatformCheckOnThisWindows",
                          env=env) as process:
        prefix32.wait_window("VQX-7100", process)
        texts = " ".join(c["text"] for c in prefix32.controls("VQX-7100"))
        assert "Windows 2000" in texts, texts
        prefix32.screenshot(os.path.join(ARTIFACTS, "unsupported-windows.png"))
        prefix32.ui("key", "VQX-7100", "enter")
    assert process.returncode == 0, process.output
