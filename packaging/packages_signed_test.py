#!/usr/bin/env python3
"""The packages signed with a throwaway certificate (a CA of its own and a
code-signing certificate from it, made with openssl; the PKCS#12 password in
a file):

- every PE file in the zip, the installer, and the uninstaller the installer
  puts down (installed silently under Wine, in a prefix of this test's own)
  verify against that CA with osslsigncode; a copy with one byte changed
  does not;
- the password appears on no command line (osslsigncode is watched through a
  wrapper that logs its arguments) and in no output;
- half a signing configuration is refused;
- a signing command that fails stops the installer's build.
Packaging runs as from a checkout whose path a shell or an NSIS string would
have to quote: the sources and Python are reached through a folder named with
a space, a non-ASCII letter, both quote marks and a dollar sign, and the
certificate, its password file and the packages lie in a folder named with a
space, a non-ASCII letter and an apostrophe.
Writes a GoogleTest-style XML report.
"""
import argparse
import os
import secrets
import shutil
import stat
import subprocess
import sys
import zipfile

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installer_testing import Session, add_arguments, run_cases  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Where the sources and Python are reached from (links), and where the
# certificate and packages go. The second name must also do in an NSIS
# string, as the staged files' folder.
AWKWARD_TOOLS_FOLDER = 'Ørvanta "sign" test\'s $HOME'
AWKWARD_SIGNING_FOLDER = "Ørvanta's sign test"


class Signing:
    """The certificate, the signed packages and what signing them printed."""

    def __init__(self, args):
        self.args = args
        self.tools = os.path.join(args.work, AWKWARD_TOOLS_FOLDER)
        self.root = os.path.join(self.tools, "source")
        self.python = os.path.join(self.tools, "python3")
        self.folder = os.path.join(args.work, AWKWARD_SIGNING_FOLDER)
        self.password = "pw-" + secrets.token_hex(12)
        self.ca = os.path.join(self.folder, "ca.pem")
        self.pkcs12 = os.path.join(self.folder, "sign.p12")
        self.password_file = os.path.join(self.folder, "password.txt")
        self.argv_log = os.path.join(self.folder, "osslsigncode-argv.log")
        self.output = ""
        self.zip = self.setup = None

    def openssl(self, *arguments):
        subprocess.run(["openssl", *arguments], cwd=self.folder, check=True,
                       capture_output=True)

    def link_tools(self):
        """The source root and Python, reached through the awkward folder."""
        shutil.rmtree(self.tools, ignore_errors=True)
        os.makedirs(self.tools)
        os.symlink(os.path.realpath(self.args.root), self.root)
        os.symlink(sys.executable, self.python)

    def source(self, path):
        """path in the source tree, reached through the awkward folder."""
        real_root = os.path.realpath(self.args.root)
        return os.path.join(self.root, os.path.relpath(os.path.realpath(path), real_root))

    def make_certificate(self):
        self.link_tools()
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        with open(self.password_file, "w") as f:
            f.write(self.password + "\n")
        with open(os.path.join(self.folder, "leaf.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=codeSigning\n")
        self.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
                     "-out", "ca.pem", "-days", "3", "-subj", "/CN=Orvanta Test CA")
        self.openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key",
                     "-out", "leaf.csr", "-subj", "/CN=Orvanta Test Signing")
        self.openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-out", "leaf.pem", "-days", "3",
                     "-extfile", "leaf.ext")
        self.openssl("pkcs12", "-export", "-inkey", "leaf.key", "-in", "leaf.pem",
                     "-certfile", "ca.pem", "-out", "sign.p12",
                     "-passout", "file:password.txt")

    def watched_path(self):
        """PATH with a wrapper named osslsigncode first: it logs its
        arguments and runs the real one."""
        real = shutil.which("osslsigncode")
        bin_folder = os.path.join(self.folder, "bin")
        os.makedirs(bin_folder, exist_ok=True)
        wrapper = os.path.join(bin_folder, "osslsigncode")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.argv_log}"\n'
                    f'exec "{real}" "$@"\n')
        os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)
        return bin_folder + os.pathsep + os.environ["PATH"]

    def environment(self):
        return dict(os.environ, ORVANTA_SIGN_PKCS12=self.pkcs12,
                    ORVANTA_SIGN_PASSWORD_FILE=self.password_file, PATH=self.watched_path())

    def package(self, out, env):
        """make_packages.py over the bundle into out; (exit status, output)."""
        a = self.args
        common = [self.python, self.source(os.path.join(HERE, "make_packages.py")),
                  "--source-root", self.root]
        inputs = os.path.join(out, "package-inputs.txt")
        os.makedirs(out, exist_ok=True)
        first = subprocess.run(common + ["--write-inputs", inputs], env=env,
                               capture_output=True, text=True)
        if first.returncode != 0:
            return first.returncode, first.stdout + first.stderr
        result = subprocess.run(common + [
            "--inputs", inputs, "--bundle", a.bundle, "--files", a.files,
            "--notices", a.notices, "--out", out, "--version", a.version,
            "--nsi", self.source(a.nsi),
            "--icon", a.icon, "--makensis", a.makensis, "--objcopy", a.objcopy], env=env,
            capture_output=True, text=True)
        return result.returncode, first.stdout + first.stderr + result.stdout + result.stderr

    def verify(self, path):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", self.ca, "-in", path],
                              capture_output=True, text=True)


def packages_are_signed_without_showing_the_password(signing, work):
    signing.make_certificate()
    out = os.path.join(signing.folder, "out")
    status, signing.output = signing.package(out, signing.environment())
    if status != 0:
        return [f"packaging with a certificate exited {status}: {signing.output[-3000:]}"]
    signing.zip = os.path.join(out, f"orvanta-{signing.args.version}-windows-x64.zip")
    signing.setup = os.path.join(out, f"orvanta-{signing.args.version}-setup.exe")
    failures = []
    if signing.password in signing.output:
        failures.append("the password appeared in the output of packaging")
    with open(signing.argv_log) as f:
        calls = f.read().splitlines()
    if signing.password in "\n".join(calls):
        failures.append("the password appeared on an osslsigncode command line")
    if not calls or not all("-readpass" in c and "-h sha256" in c for c in calls):
        failures.append(f"osslsigncode was not called with -readpass and -h sha256: {calls}")
    return failures


def every_pe_in_the_zip_and_the_installer_verify(signing, work):
    if signing.zip is None:
        return ["not reached: nothing was signed"]
    failures = []
    with zipfile.ZipFile(signing.zip) as archive:
        archive.extractall(work)
        names = archive.namelist()
    pe_files = []
    for name in names:
        path = os.path.join(work, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                if f.read(2) == b"MZ":
                    pe_files.append(path)
    if len(pe_files) != 10:
        failures.append(f"the zip holds {len(pe_files)} PE files, expected 10 "
                        f"(orvanta.exe, 8 DLLs, data/app.so)")
    for path in pe_files + [signing.setup]:
        result = signing.verify(path)
        if result.returncode != 0:
            failures.append(f"{os.path.basename(path)} does not verify: "
                            f"{(result.stdout + result.stderr)[-800:]}")
    return failures


def a_changed_byte_fails_verification(signing, work):
    if signing.setup is None:
        return ["not reached: nothing was signed"]
    with zipfile.ZipFile(signing.zip) as archive:
        data = bytearray(archive.read("Orvanta/orvanta.exe"))
    # A byte of code, well inside what the signature covers.
    data[len(data) // 3] ^= 0x01
    changed = os.path.join(work, "orvanta.exe")
    with open(changed, "wb") as f:
        f.write(data)
    result = signing.verify(changed)
    if result.returncode == 0:
        return ["orvanta.exe with a changed byte still verifies"]
    return []


def installed_uninstaller_verifies(signing, work):
    if signing.setup is None:
        return ["not reached: nothing was signed"]
    session = Session(signing.args)
    try:
        problem = session.start_fresh()
        if problem:
            return [problem]
        result = session.install(signing.setup)
        if result.returncode != 0:
            return [f"the signed installer exited {result.returncode}"]
        uninstaller = os.path.join(session.install_dir, "uninstall.exe")
        result = signing.verify(uninstaller)
        if result.returncode != 0:
            return [f"the installed uninstall.exe does not verify: "
                    f"{(result.stdout + result.stderr)[-800:]}"]
        return []
    finally:
        session.stop()


def half_a_configuration_is_refused(signing, work):
    env = dict(os.environ, ORVANTA_SIGN_PKCS12=signing.pkcs12)
    env.pop("ORVANTA_SIGN_PASSWORD_FILE", None)
    status, output = signing.package(os.path.join(work, "out"), env)
    if status == 0:
        return ["packaging with a certificate but no password file succeeded"]
    if "ORVANTA_SIGN_PASSWORD_FILE" not in output:
        return [f"the refusal does not name what is missing: {output[-500:]}"]
    return []


def a_failing_signing_command_stops_the_installer_build(signing, work):
    """The installer's script with a signing command that succeeds and one
    that fails: only the first gives an installer (one that failed silently
    would ship an unsigned uninstaller inside a signed installer)."""
    a = signing.args
    failures = []
    for command, succeeds in (("true", True), ("false", False)):
        out = os.path.join(work, command, "setup.exe")
        os.makedirs(os.path.dirname(out))
        result = subprocess.run([
            a.makensis, "-V2", "-DVERSION=" + a.version, "-DSTAGE=" + a.stage,
            "-DFILES=" + a.files_nsh, "-DICON=" + a.icon, "-DOUTFILE=" + out,
            "-DSIGN=" + command, a.nsi], capture_output=True, text=True)
        if succeeds and (result.returncode != 0 or not os.path.isfile(out)):
            failures.append(f"with the signing command `{command}` makensis exited "
                            f"{result.returncode}: {(result.stdout + result.stderr)[-800:]}")
        elif not succeeds and result.returncode == 0:
            failures.append(f"with the signing command `{command}`, which fails, makensis "
                            f"exited 0")
    return failures


CASES = [packages_are_signed_without_showing_the_password,
         every_pe_in_the_zip_and_the_installer_verify,
         a_changed_byte_fails_verification,
         installed_uninstaller_verifies,
         half_a_configuration_is_refused,
         a_failing_signing_command_stops_the_installer_build]


def main():
    parser = argparse.ArgumentParser()
    add_arguments(parser)
    for name in ("bundle", "files", "notices", "objcopy"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    return run_cases("PackagesSigned", CASES, args.report, Signing(args))


if __name__ == "__main__":
    sys.exit(main())
