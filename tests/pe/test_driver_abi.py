"""The driver's COM methods as portcls.sys calls them. portcls.sys is built with MSVC; the driver
with g++. Each method of every interface the driver hands to PortCls must take its arguments and
give its result the way an MSVC caller passes and expects them: on x86 it pops the bytes the
caller pushed (this, a hidden result pointer where MSVC passes one, the arguments), on x64 a
method whose result MSVC passes through a hidden pointer takes that pointer after `this` and
returns it.

What MSVC does is learnt from clang compiling abi/portcls_interfaces.cpp for the MSVC targets;
what the driver does, from its own symbols (mingw-w64 decorates each x86 stdcall method with the
bytes it pops) and its code."""
import os
import re
import shutil
import subprocess

import pytest

from test_driver_pe import DRIVERS

REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "abi", "portcls_interfaces.cpp")
CLANG = shutil.which("clang++")

# The driver's classes and class templates, and the PortCls interfaces whose methods each
# implements. CUnknownImpl holds every class's IUnknown and the AddRef/Release of its inner
# (non-delegating) unknown; each class writes its own NonDelegatingQueryInterface.
FACES = {
    "CUnknownImpl": ["IUnknown", "INonDelegatingUnknown"],
    "CMiniportWaveCyclic": ["IMiniport", "IMiniportWaveCyclic", "INonDelegatingUnknown"],
    "CMiniportTopology": ["IMiniport", "IMiniportTopology", "INonDelegatingUnknown"],
    "CMiniportWaveCyclicStream": ["IMiniportWaveCyclicStream", "IDrmAudioStream", "IDmaChannel",
                                  "INonDelegatingUnknown"],
    "CAdapterCommon": ["IAdapterPowerManagement", "INonDelegatingUnknown"],
}
# MSVC-mangled method names: ?Method@Interface@@...
MSVC_NAME = re.compile(r'\?(\w+)@(\w+)@@')


def clang(target, *args):
    return subprocess.run([CLANG, f"--target={target}", "-O1", "-fno-exceptions", "-o", "-",
                           *args, REFERENCE], check=True, capture_output=True, text=True).stdout


def reference(arch):
    """{(interface, method): {"args": count, "sret": bool, "pops": bytes on x86}}."""
    target = "i686-pc-windows-msvc" if arch == "x86" else "x86_64-pc-windows-msvc"
    methods = {}
    for line in clang(target, "-S", "-emit-llvm").splitlines():
        if not line.startswith("define"):
            continue
        interface_method = MSVC_NAME.search(line)
        params = line[line.index('"(') + 2:line.rindex(") unnamed_addr")]
        count = len(re.findall(r"%\d+\b", params)) - 1  # each parameter is named %N; not `this`
        sret = " sret(" in params
        methods[(interface_method.group(2), interface_method.group(1))] = {
            "args": count - (1 if sret else 0), "sret": sret, "pops": None}
    if arch == "x86":
        current = None
        for line in clang(target, "-S").splitlines():
            label = re.match(r'^"(\?[^"]+)":', line)
            if label:
                match = MSVC_NAME.match(label.group(1))
                current = (match.group(2), match.group(1)) if match else None
            elif current in methods and re.match(r"\s+retl(\s+\$(\d+))?", line):
                pops = re.match(r"\s+retl(\s+\$(\d+))?", line).group(2)
                methods[current]["pops"] = int(pops or 0)
                current = None
    return methods


def driver_methods(tool, path):
    """[(class, method, parameter list, x86 pop bytes or None, address)] of the driver image."""
    nm = tool.replace("objdump", "nm")
    listing = subprocess.run([nm, "-C", path], check=True, capture_output=True, text=True).stdout
    methods = []
    for line in listing.splitlines():
        match = re.match(r"^([0-9a-f]+) T (\w+)(?:<[^()]*>)?::(\w+)\(([^()]*)\)(?:@(\d+))?$", line)
        if match:
            address, cls, method, params, pops = match.groups()
            methods.append((cls, method, params, int(pops) if pops else None, int(address, 16)))
    return methods


def returns_second_argument(tool, path, address):
    """True when the x64 function at address returns the pointer it was given after `this`."""
    code = subprocess.run([tool, "-d", f"--start-address={address:#x}",
                           f"--stop-address={address + 64:#x}", path],
                          check=True, capture_output=True, text=True).stdout
    body = code[:code.find("ret")] if "ret" in code else code
    return re.search(r"mov\s+%rdx,%rax", body) is not None


@pytest.mark.skipif(CLANG is None, reason="clang++ (tools/install-deps.sh) compiles the MSVC reference")
@pytest.mark.parametrize("path,tool,fmt,entry", DRIVERS, ids=["x86", "x64"])
def test_every_portcls_method_follows_the_msvc_convention(path, tool, fmt, entry):
    arch = "x86" if fmt == "pei-i386" else "x64"
    expected = reference(arch)
    methods = driver_methods(tool, path)
    faults, unchecked = [], []
    for (interface, name), msvc in sorted(expected.items()):
        implementations = [m for m in methods if m[1] == name and interface in FACES.get(m[0], [])]
        if not implementations:
            unchecked.append(f"{interface}::{name}")
        for cls, _, params, pops, address in implementations:
            where = f"{cls}::{name}({params}) for {interface}"
            if arch == "x86" and pops != msvc["pops"]:
                faults.append(f"{where} pops {pops} bytes, an MSVC caller pushes {msvc['pops']}")
            args = [p.strip() for p in params.split(",") if p.strip()]
            count = len(args)
            if msvc["sret"]:
                if count != msvc["args"] + 1 or not args[0].endswith("*"):
                    faults.append(f"{where} does not take the hidden result pointer MSVC passes")
                elif arch == "x64" and not returns_second_argument(tool, path, address):
                    faults.append(f"{where} does not return the hidden result pointer")
            elif count != msvc["args"]:
                faults.append(f"{where} takes {count} arguments, MSVC passes {msvc['args']}")
    assert not faults, "\n".join(faults)
    # Every method PortCls may call has an implementation that was checked.
    assert not unchecked, f"no implementation found for {unchecked}"
