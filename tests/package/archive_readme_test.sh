#!/usr/bin/env bash
# Checks the README of an unpacked release archive against the archive: it
# speaks of nothing that only the source tree has (Debian, apt, the folders
# scripts/, tests/ and build/), each of its relative links names a file inside
# the archive, each example that it quotes is the archive's file as it is, and
# its table of decorated names has, in the column of the archive's processor,
# exactly the names that bin/qrpc_client.dll exports, and the binaries carry
# the PE flags that its security notes name.
# Usage: archive_readme_test.sh SOURCE_DIR ARCHIVE_DIR PROCESSOR OBJDUMP
set -euo pipefail

source=$1
archive=$2
processor=$3
objdump=$4
readme=$archive/README.md

fail() {
  echo "archive_readme_test: $*" >&2
  exit 1
}

[ -f "$readme" ] || fail "the archive has no README.md"

# Words of the source tree, each as a word or a path's first folder.
forbidden='[Dd]ebian|(^|[^[:alnum:]_-])apt([^[:alnum:]_]|$)|(^|[^[:alnum:]_.-])(scripts|tests|build)[/\\]'
if grep -nE "$forbidden" "$readme" >&2; then
  fail "README.md speaks of the source tree (above)"
fi
echo "ok: README.md names nothing of the source tree"

bash "$source/tests/docs/links.sh" "$archive" "$readme" ||
  fail "README.md has a link that does not resolve inside the archive"

cmake -DREADME="$readme" -DDIR="$archive" -P "$source/tests/package/readme_examples.cmake" ||
  fail "README.md quotes an example that is not the archive's file"
echo "ok: README.md quotes the archive's examples as they are"

case $processor in
  i686) column=3 ;;
  x86_64) column=4 ;;
  *) fail "unknown processor '$processor'" ;;
esac
# Rows "| `qiv_rpc_...` | `i686 name` | `x86_64 name` |": field 1 is empty.
table=$(grep '^| `qiv_rpc_' "$readme" | awk -F'|' -v column="$column" '{ print $column }' |
  tr -d ' `' | sort)
exports=$("$objdump" -p "$archive/bin/qrpc_client.dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *[0-9]*\] //p' | sort)
[ -n "$exports" ] || fail "bin/qrpc_client.dll exports nothing that objdump shows"
[ "$table" = "$exports" ] ||
  fail "README.md's $processor names differ from bin/qrpc_client.dll's exports:" \
    "$(diff <(echo "$table") <(echo "$exports"))"
echo "ok: README.md's $processor names are bin/qrpc_client.dll's exports"

# The security notes: every binary in bin/ is marked DYNAMIC_BASE and
# NX_COMPAT, HIGH_ENTROPY_VA on x86_64 alone, NO_SEH on the i686 DLLs alone,
# and never GUARD_CF.
for binary in "$archive"/bin/*; do
  flags=$("$objdump" -p "$binary" | sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' |
    sed -n 's/^\t*\([A-Z_]*\)$/\1/p' | sort | xargs)
  expected="DYNAMIC_BASE NX_COMPAT"
  [ "$processor" = x86_64 ] && expected="DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT"
  [ "$processor" = i686 ] && [ "${binary%.dll}" != "$binary" ] && expected="DYNAMIC_BASE NO_SEH NX_COMPAT"
  [ "$flags" = "$expected" ] ||
    fail "bin/${binary##*/} is marked '$flags', not '$expected' as README.md says"
done
echo "ok: the binaries in bin/ are marked as README.md says"
