#!/usr/bin/env python3
"""Checks every Windows binary of the bundle as it is shipped.

usage: shipped_binaries_test.py BUNDLE_DIR SOURCE_DIR BUILD_DIR REPORT_XML

- hardening: ASLR (with relocations to move the image), high-entropy
  addresses and NX; the stack protector linked in, with no runtime DLL of its
  own;
- imports: only the program's own DLLs and known system DLLs, which Windows
  never takes from the program's folder; anything else must be loaded at run
  time from System32;
- reproducibility: no time stamp in the headers, and neither the source nor
  the build folder anywhere in the files.

Reads the PE files directly; writes a GoogleTest-style XML report and exits 1
if any case failed.
"""
import os
import sys

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
from pe_file import BASERELOC, Pe  # noqa: E402

# The Windows binaries of the bundle, by path in it.
SHIPPED = ["orvanta.exe", "lattice_windows.dll", "app_links_plugin.dll",
           "connectivity_plus_plugin.dll", "file_selector_windows_plugin.dll",
           "media_kit_libs_windows_audio_plugin.dll", "permission_handler_windows_plugin.dll",
           "share_plus_plugin.dll", "url_launcher_windows_plugin.dll", "data/app.so"]
OWN_DLLS = {name for name in SHIPPED if name.endswith(".dll")}
# Known DLLs: the loader maps these from System32 whatever lies in the
# program's folder (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs).
KNOWN_SYSTEM_DLLS = {"advapi32.dll", "combase.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll",
                     "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll",
                     "rpcrt4.dll", "sechost.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
                     "ws2_32.dll"}

DYNAMIC_BASE = 0x0040
HIGH_ENTROPY_VA = 0x0020
NX_COMPAT = 0x0100


def binaries(bundle):
    """{path in the bundle: Pe} of every PE file in the bundle."""
    found = {}
    for folder, _, files in os.walk(bundle):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if f.read(2) != b"MZ":
                    continue
            found[os.path.relpath(path, bundle).replace(os.sep, "/")] = Pe(path)
    return found


def the_bundle_holds_every_shipped_binary(pes, source, build, work):
    return [f"{name} is not in the bundle" for name in SHIPPED if name not in pes]


def every_binary_keeps_aslr_high_entropy_and_nx(pes, source, build, work):
    failures = []
    wanted = DYNAMIC_BASE | HIGH_ENTROPY_VA | NX_COMPAT
    for name, pe in sorted(pes.items()):
        if pe.dll_characteristics & wanted != wanted:
            failures.append(f"{name}: DllCharacteristics {pe.dll_characteristics:#06x} lacks "
                            f"{wanted & ~pe.dll_characteristics:#06x}")
        # Without relocations the loader cannot move the image.
        if not pe.directory(BASERELOC)[1]:
            failures.append(f"{name}: no base relocations")
    return failures


def every_import_is_the_programs_own_or_a_known_system_dll(pes, source, build, work):
    failures = []
    for name, pe in sorted(pes.items()):
        for dll in pe.imports():
            if dll.lower() not in OWN_DLLS | KNOWN_SYSTEM_DLLS:
                failures.append(f"{name} imports {dll}, which Windows would look for beside it")
    return failures


def the_stack_protector_is_linked_in_statically(pes, source, build, work):
    failures = []
    # The files with code that has buffers on the stack; the plugins may have none.
    for name in ["orvanta.exe", "lattice_windows.dll", "data/app.so"]:
        if name in pes and b"__stack_chk_fail" not in pes[name].symbol_names():
            failures.append(f"{name}: no stack protector (__stack_chk_fail) linked in")
    for name, pe in sorted(pes.items()):
        if any(dll.lower().startswith("libssp") for dll in pe.imports()):
            failures.append(f"{name} needs the stack protector's DLL")
    return failures


def no_binary_carries_a_time_stamp_or_a_build_path(pes, source, build, work):
    failures = []
    folders = {os.path.realpath(source), os.path.realpath(build)}
    for name, pe in sorted(pes.items()):
        for where, stamp in pe.time_stamps().items():
            if stamp:
                failures.append(f"{name}: time stamp {stamp:#x} in the {where}")
        for folder in folders:
            for form in (folder, folder.replace("/", "\\")):
                for encoded in (form.encode("utf-8"), form.encode("utf-16-le")):
                    if encoded in pe.data:
                        failures.append(f"{name} holds the path {form!r}")
    return failures


CASES = [the_bundle_holds_every_shipped_binary,
         every_binary_keeps_aslr_high_entropy_and_nx,
         every_import_is_the_programs_own_or_a_known_system_dll,
         the_stack_protector_is_linked_in_statically,
         no_binary_carries_a_time_stamp_or_a_build_path]


def main(bundle, source, build, report):
    sys.path.insert(0, os.path.join(source, "sample_app"))
    from end_to_end_testing import run_cases
    return run_cases("ShippedBinaries", CASES, report, binaries(bundle), source, build)


if __name__ == "__main__":
    sys.exit(main(*(os.path.abspath(a) for a in sys.argv[1:4]), sys.argv[4]))
