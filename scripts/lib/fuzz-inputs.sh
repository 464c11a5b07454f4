# Sourced by the scripts: a fuzzer's own inputs, kept beside its sources.
# For fuzzer <name>_fuzzer, <folder>/fuzz_seeds/<name>/ holds valid documents
# to start from (only read: the corpus grows elsewhere) and
# <folder>/fuzz_seeds/<name>.dict the tokens worth inserting.
ORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Prints the libFuzzer arguments naming FUZZER's seeds and dictionary, one a
# line; nothing for a fuzzer that has neither.
orv_fuzz_inputs() {  # fuzzer-name
  local name="${1%_fuzzer}" seeds dict
  seeds="$(orv_fuzz_find d "${name}")"
  dict="$(orv_fuzz_find f "${name}.dict")"
  [ -z "${seeds}" ] || echo "${seeds}"
  [ -z "${dict}" ] || echo "-dict=${dict}"
}

orv_fuzz_find() {  # file-type name
  find "${ORV_ROOT}" \( -path "${ORV_ROOT}/build" -o -path "${ORV_ROOT}/.git" \) -prune -o \
    -type "$1" -path "*/fuzz_seeds/$2" -print -quit
}
