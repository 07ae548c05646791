"""The ASIO settings program, VQX-7100_ASIO_Config.exe, run in Wine prefixes with the package's
ASIO library installed and registered as the installer does, driven through its windows; what it
stored is read from the registry afterwards."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "asiohost"))
import asiohost  # noqa: E402
import winebench  # noqa: E402
from conftest import ARTIFACTS, gtest  # noqa: E402

EXE = "VQX-7100_ASIO_Config.exe"
TITLE = "VQX-7100 ASIO Settings Utility"
TESTS = os.path.join(winebench.WIN32_DIR, "tests", "wine", "asioconfig", "vqx_asioconfig_tests.exe")
SETTINGS_KEY = r"HKCU\Software\VQX-7100 ASIO"
PRODUCT_KEY = r"HKEY_LOCAL_MACHINE\Software\Tamarok\VQX-7100"
NOT_INSTALLED = "The VQX-7100 ASIO drivers have not been installed."
IN_USE = "The device is in use, so settings cannot be made."
SS_TYPEMASK, SS_OWNERDRAW = 0x1F, 0x0D
BLOCKS, SAMPLES, LATENCY, EXPLANATION, STANDARD, BIT16, BIT24 = 1007, 1004, 1002, 1008, 1006, 1001, 1011


def read_settings(prefix):
    """The settings key's values ({name: int}), or None when the key is missing."""
    result = prefix.run("reg", "query", SETTINGS_KEY, timeout=60)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] == "REG_DWORD":
            values[parts[0]] = int(parts[2], 16)
    return values


def delete_settings(prefix):
    prefix.run("reg", "delete", SETTINGS_KEY, "/f", timeout=60)


def store(prefix, block_num, bit_resolution):
    """The settings key with the values given (None: that value missing)."""
    delete_settings(prefix)
    values = {name: value & 0xFFFFFFFF for name, value in
              (("blockNum", block_num), ("bitResolution", bit_resolution)) if value is not None}
    asiohost.write_settings(prefix, values)


def figures(blocks):
    tenths = blocks * 6400 // 480
    return f"{blocks * 64} Sample", f"{tenths // 10}.{tenths % 10}msec"


@pytest.fixture(scope="module", params=winebench.ARCHES)
def installed(request, package):
    """A prefix per architecture with the library installed; each test sets the settings."""
    path = os.path.join(winebench.WINE_DIR, "prefixes", f"asioconfig-{os.getpid()}-{request.param}")
    prefix = winebench.Prefix.copy_of(request.param, path)
    prefix.package = package
    asiohost.install_library(prefix, package)
    yield prefix
    prefix.remove()


@pytest.fixture
def installed32(installed):
    if installed.arch != "win32":
        pytest.skip("run in the 32-bit prefix only")
    return installed


class Session:
    """The settings program started, its dialog open."""

    def __init__(self, prefix, process, title=TITLE):
        self.prefix = prefix
        self.process = process
        self.title = title

    def controls(self):
        return {c["id"]: c for c in self.prefix.controls(self.title) if c["id"] != 0xFFFF}

    def ui(self, *args):
        status, out = self.prefix.ui(*args)
        assert status == 0, out
        return out

    def click(self, control):
        self.ui("click", self.title, str(control))

    def end_with(self, control):
        """Clicks the control that closes the window and waits for the program's end."""
        self.click(control)
        self.process.wait(timeout=30)


@pytest.fixture
def settings_program(installed):
    """Starts the program; yields a function that waits for its dialog and gives a Session. The
    program must have ended when the test leaves."""
    started = []

    def start(title=TITLE):
        context = installed.started(os.path.join(installed.package, EXE), timeout=60)
        process = context.__enter__()
        started.append((context, process))
        installed.wait_window(title, process)
        return Session(installed, process, title)

    yield start
    for context, process in reversed(started):
        context.__exit__(None, None, None)
        assert process.returncode == 0, process.output


# Stored values (None: missing) -> what the dialog shows (blocks in the texts, trackbar
# position, 24 bit checked) and what OK stores.
STORED = [
    ((0, 0), (4, 4, False), (4, 0)),
    ((1, 1), (1, 1, True), (1, 1)),
    ((4, 2), (4, 4, False), (4, 0)),
    ((30, None), (30, 30, False), (30, 0)),
    ((31, 0), (31, 30, False), (30, 0)),
    ((64, 1), (64, 30, True), (30, 1)),
    ((65, 0), (4, 4, False), (4, 0)),
    ((-1, 1), (4, 4, True), (4, 1)),
    ((None, None), (4, 4, False), (4, 0)),
]


@pytest.mark.parametrize("stored,shown,after_ok", STORED,
                         ids=[f"blockNum-{b}-bitResolution-{r}" for (b, r), _, _ in STORED])
def test_stored_values_shown_and_stored_by_ok(installed32, settings_program, stored, shown, after_ok):
    store(installed32, *stored)
    session = settings_program()
    controls = session.controls()
    blocks, position, bit24 = shown
    assert (controls[SAMPLES]["text"], controls[LATENCY]["text"]) == figures(blocks)
    assert controls[BLOCKS]["position"] == position
    assert (controls[BLOCKS]["min"], controls[BLOCKS]["max"]) == (1, 30)
    assert (controls[BIT16]["checked"], controls[BIT24]["checked"]) == (not bit24, bit24)
    session.end_with(1)
    assert read_settings(installed32) == {"blockNum": after_ok[0], "bitResolution": after_ok[1]}


def test_the_key_missing_shows_defaults_and_ok_creates_nothing(installed32, settings_program):
    delete_settings(installed32)
    session = settings_program()
    controls = session.controls()
    assert (controls[SAMPLES]["text"], controls[LATENCY]["text"]) == figures(4)
    # The library made the key with its defaults when the program created it; take it away
    # again while the dialog is open: OK must neither store nor create.
    assert read_settings(installed32) == {"blockNum": 4, "bitResolution": 0}
    delete_settings(installed32)
    session.ui("trackbar", TITLE, str(BLOCKS), "9")
    session.end_with(1)
    assert read_settings(installed32) is None


def test_trackbar_standard_setting_and_cancel(installed32, settings_program):
    store(installed32, 12, 1)
    session = settings_program()
    session.ui("trackbar", TITLE, str(BLOCKS), "1")
    controls = session.controls()
    assert (controls[SAMPLES]["text"], controls[LATENCY]["text"]) == figures(1)
    assert controls[BLOCKS]["position"] == 1
    session.click(STANDARD)
    session.ui("wait", TITLE, "5000")
    controls = session.controls()
    assert (controls[SAMPLES]["text"], controls[LATENCY]["text"]) == figures(4)
    assert controls[BLOCKS]["position"] == 4
    assert (controls[BIT16]["checked"], controls[BIT24]["checked"]) == (True, False)
    assert read_settings(installed32) == {"blockNum": 12, "bitResolution": 1}, "stored early"
    session.ui("trackbar", TITLE, str(BLOCKS), "20")
    session.end_with(2)
    assert read_settings(installed32) == {"blockNum": 12, "bitResolution": 1}


def test_ok_reaches_the_library_as_the_hosts_buffer_size(installed, settings_program):
    store(installed, 4, 0)
    session = settings_program()
    session.ui("trackbar", TITLE, str(BLOCKS), "17")
    session.click(BIT24)
    session.end_with(1)
    assert read_settings(installed) == {"blockNum": 17, "bitResolution": 1}
    status, report, output = asiohost.run(installed)
    assert status == 0 and report["bufferSize"].startswith(f"min={17 * 64} "), output


def test_in_use_by_a_host_shows_string_9_and_stores_nothing(installed, settings_program):
    store(installed, 8, 0)
    with asiohost.holding(installed) as report:
        assert report["init"] == "1", report
        session = settings_program()
        texts = [c["text"] for c in session.prefix.controls(TITLE)]
        assert IN_USE in texts, texts
        session.end_with(1)
    assert read_settings(installed) == {"blockNum": 8, "bitResolution": 0}


def test_a_second_start_brings_the_first_forward(installed32, settings_program):
    first = settings_program()
    # Another program's window comes to the front...
    with installed32.started("notepad", timeout=60) as notepad:
        installed32.wait_window("Untitled - Notepad", notepad)
        assert "Notepad" in installed32.ui("foreground")[1]
        # ... and a second start of the settings program opens nothing but brings the first back.
        result = installed32.run(os.path.join(installed32.package, EXE), timeout=30)
        assert result.returncode == 0
        assert installed32.ui("foreground")[1].startswith(f'"{TITLE}"')
        windows = installed32.ui("windows")[1]
        assert windows.count(f'"{TITLE}"') == 1, windows
        installed32.ui("close", "Untitled - Notepad")
    assert notepad.returncode == 0, notepad.output
    first.end_with(2)


def unregistered(prefix):
    prefix.run("reg", "delete", r"HKLM\SOFTWARE\ASIO", "/f", "/reg:32", timeout=60)


@pytest.mark.parametrize("setup", ["not-registered", "other-description", "file-missing",
                                   "no-description"])
def test_library_not_found_shows_string_11(installed32, settings_program, setup):
    library = os.path.join(installed32.system32_32bit, asiohost.LIBRARY_FILE)
    try:
        unregistered(installed32)
        if setup == "other-description":
            asiohost.register(installed32, description="TAMAROK VQX-7100 ASIO 2")
        elif setup == "file-missing":
            asiohost.register(installed32)
            os.rename(library, library + ".moved")
        elif setup == "no-description":
            # The key's name stands in for a missing description: not the name looked for.
            asiohost.register(installed32, description=None)
        session = settings_program()
        texts = [c["text"] for c in installed32.controls(TITLE)]
        assert NOT_INSTALLED in texts, texts
        session.end_with(1)
    finally:
        if os.path.exists(library + ".moved"):
            os.rename(library + ".moved", library)
        unregistered(installed32)
        asiohost.install_library(installed32, installed32.package)


def test_an_entry_named_by_its_key_is_found(installed32, settings_program):
    """Without a description the entry's key name is its name; a long one is cut to 60
    characters and "..."; creation takes the first accepted entry of the name."""
    try:
        unregistered(installed32)
        asiohost.register(installed32, entry="A" * 70, description=None)
        asiohost.register(installed32, entry=asiohost.DESCRIPTION, description=None)
        session = settings_program()
        session.end_with(2)
    finally:
        unregistered(installed32)
        asiohost.install_library(installed32, installed32.package)


def store_unterminated(prefix, values):
    """Rewrites REG_SZ values of HKEY_LOCAL_MACHINE ((key as the machine hive names it, value
    name or None, text)) as their characters without a terminator, which no registry tool
    writes: in the hive file, with the prefix's server stopped."""
    prefix.kill()
    hive = os.path.join(prefix.path, "system.reg")
    with open(hive, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for key, name, text in values:
        section = "[" + key.replace("\\", "\\\\").lower() + "]"
        start = next(i for i, line in enumerate(lines) if line.lower().startswith(section))
        left = "@" if name is None else f'"{name}"'
        index = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(left + "="))
        lines[index] = left + "=hex(1):" + ",".join(f"{b:02x}" for b in text.encode("utf-16-le"))
    with open(hive, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def test_unterminated_registry_strings_are_read_as_far_as_they_go(installed32, settings_program):
    """The ANSI registry calls may hand back a string stored without its terminator as it is
    (Wine's terminate it); the program ends each where the stored data ends, so the entry is
    still found by its description, class id and library path."""
    entry = rf"Software\ASIO\{asiohost.DRIVER_NAME}"
    server = rf"Software\Classes\CLSID\{asiohost.CLASS_ID}\InprocServer32"
    try:
        store_unterminated(installed32, [(entry, "Description", asiohost.DESCRIPTION),
                                         (entry, "CLSID", asiohost.CLASS_ID),
                                         (server, None, asiohost.REGISTERED_PATH)])
        session = settings_program()
        assert NOT_INSTALLED not in [c["text"] for c in installed32.controls(TITLE)]
        session.end_with(2)
    finally:
        unregistered(installed32)
        asiohost.install_library(installed32, installed32.package)


def test_line_breaking_and_figures(installed32):
    gtest(installed32, TESTS, "*")


LANGUAGES = [1033, 1031, 1036, 1040, 3082, 1043, 2070, 1049, 1041, 1042, 2052, 1028]
CAPTIONS = {1033: TITLE, 1031: "VQX-7100 ASIO-Einstellungen", 1036: "Réglages ASIO du VQX-7100",
            1040: "Impostazioni ASIO VQX-7100", 3082: "Configuración ASIO de VQX-7100",
            1043: "VQX-7100 ASIO-instellingen", 2070: "Definições ASIO do VQX-7100",
            1049: "Настройка ASIO VQX-7100", 1041: "VQX-7100 ASIO 設定ユーティリティ",
            1042: "VQX-7100 ASIO 설정 유틸리티", 2052: "VQX-7100 ASIO 设置实用程序",
            1028: "VQX-7100 ASIO 設定公用程式"}


def test_every_language_with_the_east_asian_font_and_explanation(installed32, settings_program):
    """Screenshots in every language. Chinese, Japanese and Korean switch every control to the
    DEFAULT_GUI_FONT face and paint the explanation themselves; the others keep the template's
    Arial and the standard static control."""
    store(installed32, 4, 0)
    try:
        for language in LANGUAGES:
            asiohost.import_reg(installed32, {PRODUCT_KEY: {"InstallLanguage": language}})
            session = settings_program(CAPTIONS[language])
            controls = session.controls()
            installed32.screenshot(os.path.join(ARTIFACTS, f"asioconfig-{language}.png"))
            east_asian = language in (1041, 1042, 2052, 1028)
            fonts = {c.get("font") for i, c in controls.items() if i != 0 and c.get("text")}
            assert fonts == ({"MS Shell Dlg"} if east_asian else {"Arial"}), (language, fonts)
            owner_drawn = controls[EXPLANATION]["style"] & SS_TYPEMASK == SS_OWNERDRAW
            assert owner_drawn == east_asian, language
            session.end_with(2)
    finally:
        asiohost.import_reg(installed32, {PRODUCT_KEY: {"InstallLanguage": 1033}})
