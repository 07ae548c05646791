"""The reviewers' page: the life cycle's screenshots in the order of the scenarios and of their
steps, then every other suite's, and a page even when no suite has left any."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools", "wine"))
import gallery  # noqa: E402

FILES = [
    "lifecycle/01-win32-win7/10-uninstalled.png", "lifecycle/01-win32-win7/2-install-confirm.png",
    "lifecycle/01-win32-win7/01-install-language.png", "lifecycle/02-reinstall/01-first.png",
    "version/1041-version.png", "language-dialog.png", "asioconfig-1041.png", "asioconfig-1033.png",
    "notes.txt",
]


def test_page_orders_the_life_cycle_and_groups_the_rest(tmp_path):
    assert "No screenshots" in gallery.render(str(tmp_path), trim=False)
    for name in FILES:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(b"")
    page = gallery.render(str(tmp_path), trim=False)
    order = [page.index(s) for s in ("1. win32 win7", "01-install-language.png", "2-install-confirm.png",
                                     "10-uninstalled.png", "2. reinstall", "version/1041-version.png")]
    assert order == sorted(order)
    assert "language-dialog.png" in page and "notes.txt" not in page
    assert page.index("<h2>asioconfig</h2>") < page.index("asioconfig-1033.png") < \
        page.index("asioconfig-1041.png")
    assert "1. install language" in page


def test_page_shows_screenshots_trimmed_of_the_empty_desktop(tmp_path):
    subprocess.run(["convert", "-size", "100x80", "xc:black", "-fill", "white",
                    "-draw", "rectangle 20,10 49,29", str(tmp_path / "version-1033.png")], check=True)
    page = gallery.render(str(tmp_path))
    assert 'href="version-1033.png"' in page and 'src=".views/version-1033.png"' in page
    size = subprocess.run(["identify", "-format", "%wx%h", str(tmp_path / ".views" / "version-1033.png")],
                          check=True, capture_output=True, text=True).stdout
    assert size == "30x20"
    assert ".views" not in gallery.screenshots(str(tmp_path)), "the page's copies are no screenshots"
