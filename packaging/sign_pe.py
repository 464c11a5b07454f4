#!/usr/bin/env python3
"""Authenticode signing (SHA-256) of Windows PE files with osslsigncode.

Signing is configured by the environment:
  ORVANTA_SIGN_PKCS12          the certificate and key, a PKCS#12 file
  ORVANTA_SIGN_PASSWORD_FILE   a file holding its password
  ORVANTA_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamping server
Both of the first two, or neither. The password is read by osslsigncode from
its file: it never appears on a command line or in any output.

  sign_pe.py FILE   signs FILE in place (the installer's !finalize and
                    !uninstfinalize commands call this)
"""
import hashlib
import os
import subprocess
import sys

PKCS12 = "ORVANTA_SIGN_PKCS12"
PASSWORD_FILE = "ORVANTA_SIGN_PASSWORD_FILE"
TIMESTAMP_URL = "ORVANTA_SIGN_TIMESTAMP_URL"


def configured():
    """True when a certificate is given; half a configuration is an error."""
    pkcs12, password = os.environ.get(PKCS12), os.environ.get(PASSWORD_FILE)
    if bool(pkcs12) != bool(password):
        raise SystemExit(f"signing needs both {PKCS12} and {PASSWORD_FILE}, or neither")
    return bool(pkcs12)


def describe():
    """One line that changes whenever the signatures would: the certificate
    file's contents and the time-stamping server."""
    if not configured():
        return "none"
    with open(os.environ[PKCS12], "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return f"pkcs12-sha256 {digest} timestamp {os.environ.get(TIMESTAMP_URL, '-')}"


def is_pe(path):
    with open(path, "rb") as f:
        return f.read(2) == b"MZ"


def sign(path):
    """Signs path in place; exits with osslsigncode's message on failure."""
    signed = path + ".signed"
    command = ["osslsigncode", "sign", "-pkcs12", os.environ[PKCS12],
               "-readpass", os.environ[PASSWORD_FILE], "-h", "sha256", "-n", "Orvanta"]
    if os.environ.get(TIMESTAMP_URL):
        command += ["-ts", os.environ[TIMESTAMP_URL]]
    if os.path.exists(signed):
        os.remove(signed)
    result = subprocess.run(command + ["-in", path, "-out", signed],
                            capture_output=True, text=True)
    if result.returncode != 0:
        if os.path.exists(signed):
            os.remove(signed)
        raise SystemExit(f"signing {path} failed:\n{result.stdout}{result.stderr}")
    os.replace(signed, path)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: sign_pe.py FILE")
    if not configured():
        raise SystemExit(f"sign_pe.py: {PKCS12} and {PASSWORD_FILE} are not set")
    sign(sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
