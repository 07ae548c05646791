"""The uninstaller's two dialogs in each of its twelve languages, as a user sees them: the
texts, the end dialog's button, and the font rule (the GUI font for Chinese, Japanese and Korean,
the template font otherwise); a screenshot of each lands in the artifacts."""
import os

from uninstallbench import EAST_ASIAN, LANGUAGES, TITLE, answer, bench, controls, shot, wait_window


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
        # The controls draw the texts (Wine's dialog manager keeps the template font as the
        # dialog's own WM_GETFONT answer).
        for dialog in (main, end):
            fonts = {(c["font"], c["fontHeight"]) for i, c in dialog.items() if i != 0}
            assert fonts == {(expected_face, -12)}, (language, dialog)
