#!/usr/bin/env bash
# Fails unless each FILE is readable and writable by its owner alone, as the
# settings that configuring keeps are and as what they can be read back from
# must be.
# Usage: permissions_test.sh FILE...
set -euo pipefail

status=0
for file in "$@"; do
  mode=$(stat -c %a "$file")
  if [ "$mode" = 600 ]; then
    echo "ok: $mode $file"
  else
    echo "permissions_test: $file has mode $mode, not 600" >&2
    status=1
  fi
done
exit "$status"
