#!/usr/bin/env python3
"""Writes THIRD_PARTY_NOTICES.txt: the licence texts of the third-party code
linked into the shipped binaries, as the Debian packages the code comes from
state them (/usr/share/doc/PACKAGE/copyright).

  third_party_notices.py --compiler CXX --out FILE

The packages are found at build time: each static library the Windows build
links is located through the compiler and looked up with dpkg. FlatBuffers is
built by scripts/setup from Debian's flatbuffers source package; its
copyright file is the one of that source's libflatbuffers-dev.
"""
import argparse
import os
import subprocess
import sys

# What is linked into the shipped binaries, and the libraries it comes in.
COMPONENTS = [
    ("zlib", ["libz.a"], None),
    ("FlatBuffers", [], "libflatbuffers-dev"),
    ("mingw-w64 runtime and winpthreads",
     ["crt2.o", "libmingw32.a", "libmingwex.a", "libmsvcrt.a", "libwinpthread.a"], None),
    ("GCC runtime libraries: libstdc++, libgcc and their support libraries "
     "(GPL 3 with the GCC Runtime Library Exception)",
     ["libstdc++.a", "libgcc.a", "libgcc_eh.a", "libssp.a"], None),
]


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout.strip()


def package_of(compiler, library):
    """The Debian package that holds the library the compiler links, or None
    when the compiler does not know the library."""
    path = run(compiler, "-print-file-name=" + library)
    if not os.path.isabs(path):
        return None
    path = os.path.realpath(path)
    owner = run("dpkg-query", "-S", path)
    # "package[:arch]: path"
    return owner.split(":", 1)[0].split(",")[0].strip()


def packages(compiler, libraries, fixed):
    found = [fixed] if fixed else []
    for library in libraries:
        package = package_of(compiler, library)
        if package and package not in found:
            found.append(package)
    if not found:
        raise SystemExit(f"none of {libraries} found through {compiler}")
    return found


def notices(compiler):
    parts = ["Third-party software in Orvanta",
             "",
             "orvanta.exe, lattice_windows.dll, the plugin DLLs and data\\app.so contain code",
             "of the following software, linked in. Each part's copyright and licence",
             "follow, as stated by the Debian package the code was built from.",
             ""]
    sections = []
    texts = {}  # copyright text -> the component that printed it first
    for name, libraries, fixed in COMPONENTS:
        found = packages(compiler, libraries, fixed)
        described = ", ".join(f"{p} {run('dpkg-query', '-W', '-f=${Version}', p)}"
                              for p in found)
        parts.append(f"- {name} (Debian: {described})")
        sections += ["", "=" * 78, name, f"Debian package: {described}", "=" * 78, ""]
        for package in found:
            with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8") as f:
                text = f.read().rstrip("\n")
            if text in texts:
                sections.append(f"(The copyright file of {package} is the one of {texts[text]} above.)")
            else:
                texts[text] = package
                sections.append(text)
    return "\n".join(parts + sections) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    text = notices(args.compiler)
    # Windows line ends: the file is read on Windows.
    with open(args.out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
