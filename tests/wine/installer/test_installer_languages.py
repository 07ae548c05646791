"""The confirmation and the final dialog in every language of the language library other than
English, chosen from the user's UI language with -VQS, each in its own script: screenshots for
the eye, and the texts read back from the windows."""
import installer_run as ir
from installer_run import accept, installer, pkg, shot  # noqa: F401


def test_confirmation_and_final_dialog_in_every_language(prefix32, pkg):
    for locale, language in ir.LANGUAGES.items():
        if language == 1033:
            continue
        # Each run starts afresh: no previous installation to remove.
        ir.reg32(prefix32, "delete", ir.UNINSTALL_KEY, "/f")
        with installer(prefix32, pkg, "-VQS", env={"LANG": locale}) as run:
            accept(run, language, screenshot=f"confirmation-{language}")
            controls = run.expect(115, language, timeout=60)
            assert controls[1]["text"] == ir.texts(language)[113]
            shot(prefix32, f"final-success-{language}")
            run.click(1)
        assert run.process.returncode == 0, (locale, run.process.output)
