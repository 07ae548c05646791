"""The bench's own readers, which the Wine suites trust to judge what a program changed."""
import winebench

USER_REG = r'''WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win32

[Software\\Tamarok\\VQX-7100] 1797846839
#time=1dd9131339917ca
@="default text"
"AsioConfig"="C:\\Program Files\\Tamarok\\VQX-7100\\VQX-7100_ASIO_Config.exe"
"AudioDriver"=str(7):"C:\\windows\\inf\\oem3.inf\0\0"
"InstallLanguage"=dword:00000411
"Quote \"and\" slash"="a\"b\\c"
"Path"=str(2):"%SystemRoot%\\x"
"Raw"=hex:01,02,ff
"Multi"=hex(7):41,00,00,00,42,00,00,00,\
  00,00
"Wide"="\x65e5\x672c"

[Software\\VQX-7100 ASIO] 1797846840
"blockNum"=dword:00000040
'''


def test_parse_reg_reads_every_value_form():
    snapshot = winebench.parse_reg(USER_REG, "HKCU")
    product = r"HKCU\Software\Tamarok\VQX-7100"
    cases = [
        (product, None, ("sz", "default text")),
        (product, "AsioConfig", ("sz", r"C:\Program Files\Tamarok\VQX-7100\VQX-7100_ASIO_Config.exe")),
        (product, "audiodriver", ("multi_sz", [r"C:\windows\inf\oem3.inf", "", ""])),
        (product, "InstallLanguage", ("dword", 0x411)),
        (product, 'Quote "and" slash', ("sz", 'a"b\\c')),
        (product, "Path", ("expand_sz", r"%SystemRoot%\x")),
        (product, "Raw", ("binary", b"\x01\x02\xff")),
        (product, "Multi", ("multi_sz", ["A", "B", "", ""])),
        (product, "Wide", ("sz", "日本")),
        (r"HKCU\Software\VQX-7100 ASIO", "blockNum", ("dword", 64)),
        (r"hkcu\software\vqx-7100 asio", "BLOCKNUM", ("dword", 64)),
        (product, "Missing", None),
        (r"HKCU\Software\Missing", "x", None),
    ]
    for key, name, expected in cases:
        assert winebench.lookup(snapshot, key, name) == expected, (key, name)


def test_view_key_places_32_bit_keys_under_wow6432node_on_64_bit_prefixes():
    cases = [
        ("win64", r"HKLM\Software\Tamarok\VQX-7100", 32, r"HKLM\Software\Wow6432Node\Tamarok\VQX-7100"),
        ("win64", r"HKLM\Software\Classes\CLSID\{X}", 32, r"HKLM\Software\Classes\Wow6432Node\CLSID\{X}"),
        ("win64", r"HKLM\Software\Tamarok\VQX-7100", 64, r"HKLM\Software\Tamarok\VQX-7100"),
        ("win64", r"HKCU\Software\VQX-7100 ASIO", 32, r"HKCU\Software\VQX-7100 ASIO"),
        ("win32", r"HKLM\Software\Tamarok\VQX-7100", 32, r"HKLM\Software\Tamarok\VQX-7100"),
    ]
    for arch, key, view, expected in cases:
        assert winebench.view_key(arch, key, view) == expected, (arch, key, view)


def test_diff_reports_keys_values_and_files():
    before = {"k1": {"a": ("dword", 1), "b": ("sz", "x")}, "gone": {}}
    after = {"k1": {"a": ("dword", 2), "c": ("sz", "y")}, "new": {"v": ("dword", 0)}}
    added, removed, changed = winebench.diff(before, after)
    assert added == ["new", ("k1", "c")]
    assert removed == ["gone", ("k1", "b")]
    assert changed == [("k1", "a")]
    assert winebench.diff({"f": 1, "g": 2}, {"f": 3, "h": 4}) == (["h"], ["g"], ["f"])


def test_a_run_past_its_limit_reports_what_it_said_and_what_ran(tmp_path):
    # A hang is seen once in many runs; the report is all there is to go on afterwards.
    env = dict(winebench.base_env(str(tmp_path), "win32"))
    command = ["sh", "-c", "echo started; exec sleep 30"]
    try:
        winebench._run(command, env, timeout=1)
    except winebench.WineError as e:
        report = str(e)
    else:
        raise AssertionError("a run past its limit must fail")
    assert "timed out after 1 s" in report
    assert "its output: started" in report
    assert "sleep 30" in report.split("the prefix's processes then:")[1]
