#!/usr/bin/env bash
# scripts/wine.sh started several times at once on a prefix not yet made:
# exactly one run makes it, and no run starts its program in a prefix that is
# still being made. Wine itself is replaced by stand-ins on PATH: their
# wineboot writes the registry at once, as Wine's does, and the rest of the
# prefix only when the test lets it.
# Usage: wine_prefix_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail

source=$1
work=$2
runs=4

fail() {
  echo "wine_prefix_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/tree/scripts" "$work/bin"
# A tree of its own, so that the prefix is $work/tree/build/wineprefix.
cp "$source/scripts/wine.sh" "$work/tree/scripts/"
wine_sh=$work/tree/scripts/wine.sh
prefix=$work/tree/build/wineprefix

cat >"$work/bin/wineboot" <<'STANDIN'
#!/usr/bin/env bash
echo boot >>"$WINEPREFIX.boots"
touch "$WINEPREFIX/system.reg"
while [ ! -f "$WINEPREFIX.release" ]; do sleep 0.05; done
touch "$WINEPREFIX/complete"
STANDIN
cat >"$work/bin/wineserver" <<'STANDIN'
#!/usr/bin/env bash
exit 0
STANDIN
cat >"$work/bin/wine" <<'STANDIN'
#!/usr/bin/env bash
if [ -f "$WINEPREFIX/complete" ]; then echo "ran $*"; else echo "ran $* in a prefix being made"; fi
STANDIN
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH

# The first run starts making the prefix; the others start once its registry
# is there, and the prefix is completed only after they have had time to look.
"$wine_sh" run program 0 >"$work/out.0" 2>&1 &
pids=($!)
for _ in $(seq 200); do
  [ -f "$prefix/system.reg" ] && break
  sleep 0.05
done
[ -f "$prefix/system.reg" ] || fail "the first run did not start making the prefix"
for i in $(seq 1 $((runs - 1))); do
  "$wine_sh" run program "$i" >"$work/out.$i" 2>&1 &
  pids+=($!)
done
sleep 2
touch "$prefix.release"
for pid in "${pids[@]}"; do
  wait "$pid" || fail "a run failed"
done

for i in $(seq 0 $((runs - 1))); do
  [ "$(cat "$work/out.$i")" = "ran program $i" ] || fail "run $i: $(cat "$work/out.$i")"
done
[ "$(wc -l <"$prefix.boots")" -eq 1 ] || fail "the prefix was made $(wc -l <"$prefix.boots") times"

# A made prefix is used without waiting for the lock, which is held here.
exec 9>"$prefix.lock"
flock 9
out=$(timeout 10 "$wine_sh" run program again) || fail "a run on a made prefix waited for the lock"
[ "$out" = "ran program again" ] || fail "run on a made prefix: $out"
echo "wine_prefix_test: $runs runs at once made the prefix once and all ran in the made prefix"
