#!/usr/bin/env python3
"""Splits PE files into what ships and what stays with the developers: each
binary is stripped in place, its debug information kept in
SYMBOLS/<binary file name>.debug (objcopy --only-keep-debug). The stripped
binary names its debug file (.gnu_debuglink, with the file's CRC) and keeps
the build id the linker wrote (-Wl,--build-id), which orvanta-crash compares
to tell whether a report, a binary and a debug file belong together.

  debug_files.py --objcopy OBJCOPY --symbols DIR BINARY...

Two binaries of one file name would need one debug file: refused.
"""
import argparse
import os
import subprocess
import sys


def debug_file_name(binary):
    return os.path.basename(binary) + ".debug"


def split(objcopy, binaries, symbols):
    """Strips each of binaries in place; their debug files go to symbols."""
    names = [debug_file_name(b) for b in binaries]
    clashing = sorted({n for n in names if names.count(n) > 1})
    if clashing:
        raise SystemExit(f"two binaries would share a debug file: {', '.join(clashing)}")
    os.makedirs(symbols, exist_ok=True)
    # objcopy stamps the PE files it writes with the time, or with
    # SOURCE_DATE_EPOCH when set: 0 leaves them as the linker did, with no
    # time stamp, so the same binary always gives the same files.
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    for binary, name in zip(binaries, names):
        debug = os.path.join(symbols, name)
        stripped = binary + ".stripped"
        for command in ([objcopy, "--only-keep-debug", binary, debug],
                        [objcopy, "--strip-all", "--add-gnu-debuglink=" + debug, binary,
                         stripped]):
            result = subprocess.run(command, capture_output=True, text=True, env=env)
            if result.returncode != 0:
                if os.path.exists(stripped):
                    os.remove(stripped)
                raise SystemExit(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")
        os.replace(stripped, binary)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--symbols", required=True)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    split(args.objcopy, args.binaries, args.symbols)
    return 0


if __name__ == "__main__":
    sys.exit(main())
