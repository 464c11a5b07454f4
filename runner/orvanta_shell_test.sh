#!/usr/bin/env bash
# Starts orvanta.exe through Wine from this Linux shell, as scripts and users
# do, and checks that its standard output and error lines arrive here and that
# the arguments a and "b c" reach it as two arguments. A copy of the program
# runs without a data folder beside it, so the engine refuses to start and the
# program exits with 1.
#
# usage: orvanta_shell_test.sh BUNDLE_DIR REPO_ROOT REPORT_XML
set -uo pipefail
bundle=$(realpath -- "$1")
root=$(realpath -- "$2")
report=$(realpath -m -- "$3")
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
cd "${work}" || exit 1
cp "${bundle}"/*.exe "${bundle}"/*.dll "${work}/" || exit 1

# LATTICE_ENGINE_VERBOSE: the engine reports the entry-point arguments it gets.
LATTICE_ENGINE_VERBOSE=1 "${root}/scripts/lib/wine-exec" "${work}/orvanta.exe" a "b c" >out.txt 2>err.txt
status=$?
# Windows text streams end lines with CR LF.
tr -d '\r' <out.txt >out.lines
tr -d '\r' <err.txt >err.lines

problems=()
[ "${status}" -eq 1 ] || problems+=("exit status ${status}, expected 1")
expect() {
  grep -qxF -- "$2" "$1" || problems+=("$1 lacks the line: $2")
}
expect out.lines "stand-in engine: argc=2 argv=set"
expect out.lines "stand-in engine: argv[0]=a"
expect out.lines "stand-in engine: argv[1]=b c"
expect err.lines "Failed to create view controller."

failures=${#problems[@]}
[ "${failures}" -gt 1 ] && failures=1
mkdir -p "$(dirname "${report}")"
{
  echo "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  echo "<testsuites tests=\"1\" failures=\"${failures}\" errors=\"0\" name=\"orvanta_shell_output\">"
  echo "  <testsuite name=\"OrvantaShell\" tests=\"1\" failures=\"${failures}\" errors=\"0\">"
  echo "    <testcase name=\"OutputAndArgumentsReachTheShell\" classname=\"OrvantaShell\" status=\"run\" result=\"completed\">"
  if [ "${failures}" -ne 0 ]; then
    echo "      <failure message=\"output or arguments did not reach the shell\"/>"
  fi
  echo "    </testcase>"
  echo "  </testsuite>"
  echo "</testsuites>"
} >"${report}"

if [ "${failures}" -ne 0 ]; then
  printf '%s\n' "${problems[@]}"
  echo "--- standard output"; cat out.txt
  echo "--- standard error"; cat err.txt
  exit 1
fi
echo "orvanta.exe output and arguments reach the shell"
