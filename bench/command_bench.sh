#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The quarn command against cat and openssl enc on the same files, in the
# same run: seal and open (v03 and the authenticated cobblestone-128),
# encrypt and decrypt of a file on tmpfs (so that no disk is timed), streams
# of unknown length, a tree of many files sealed in one run on several
# threads, the fsync before the rename on a disk-backed file system, and the
# peak resident memory of each case; quarn sha256 on one thread, on 8 and on
# its default beside sha256sum and `xargs -P8 sha256sum` (many files of
# 20 MiB, many of 4 KiB, one of the input's size); a seal on a terminal with
# the progress line and without.
#
#   bench/command_bench.sh [--size MIB] [--runs N] [--disk DIR] [--largest]
#                          [--tree FILES]
#
#   --size MIB   the input's size (default 1024, 1 GiB)
#   --runs N     runs of each case; the table gives the best and the median
#                wall time (default 5)
#   --disk DIR   a directory on a disk-backed file system for the fsync rows
#                (default: the build directory's); none if it is a tmpfs
#   --largest    also the peak memory of sealing the largest payload
#                (4294967132 bytes, from a sparse file) and opening its
#                container, the largest: about 8 GiB on the tmpfs
#   --tree FILES a tree of FILES files of 1 MiB, sealed file by file, and in
#                one run with -j 1 and -j 8 (default 1000; 0: none)
#
# Builds the command in $QUARN_BENCH_BUILD_DIR (default build/bench-command/
# in the source tree), installs GNU time and openssl with apt-get when they
# are missing (script, from util-linux, gives the progress rows their
# terminal), and prints the CPU, its flags, the kernel sets quarn uses and
# one Markdown table. Every case writes a new OUT (the old one is removed
# first, outside the timing), so that no row pays for freeing the last
# one's pages.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${QUARN_BENCH_BUILD_DIR:-$source_dir/build/bench-command}
size_mib=1024
runs=5
disk=
largest=
tree_files=1000
while [ $# -gt 0 ]; do
  case $1 in
  --size) size_mib=$2; shift 2 ;;
  --runs) runs=$2; shift 2 ;;
  --disk) disk=$2; shift 2 ;;
  --largest) largest=1; shift ;;
  --tree) tree_files=$2; shift 2 ;;
  *) echo "usage: $0 [--size MIB] [--runs N] [--disk DIR] [--largest] [--tree FILES]" >&2; exit 2 ;;
  esac
done

bash "$source_dir/scripts/deps.sh" build time openssl >&2
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUARN_BUILD_TESTS=OFF >&2
cmake --build "$build_dir" --target quarn_tool >&2
quarn=$build_dir/tools/quarn
[ -n "$disk" ] || disk=$build_dir

is_tmpfs() { [ "$(stat -f -c %T "$1")" = tmpfs ]; }
fast=
for dir in /dev/shm /tmp; do
  if [ -d "$dir" ] && is_tmpfs "$dir"; then fast=$dir; break; fi
done
[ -n "$fast" ] || { echo "no tmpfs at /dev/shm or /tmp" >&2; exit 1; }
work=$(mktemp -d "$fast/quarn-bench-XXXXXX")
disk_work=
cleanup() { rm -rf "$work" ${disk_work:+"$disk_work"}; }
trap cleanup EXIT

in=$work/in
out=$work/out
iv=000102030405060708090a0b0c0d0e0f
"$quarn" keygen "$work/k.key" >/dev/null
key=$(cat "$work/k.key")
head -c $((size_mib << 20)) /dev/urandom >"$in"
"$quarn" seal --key-file "$work/k.key" "$in" "$in.q"
"$quarn" seal --format cobblestone-128 --key-file "$work/k.key" "$in" "$in.cb"

echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
  "$(nproc) logical CPUs"
echo "flags: $(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' |
  grep -xE 'aes|vaes|avx2|avx512f|sha_ni|bmi2|pclmulqdq|vpclmulqdq|hypervisor' |
  tr '\n' ' ')"
echo "kernel: $(uname -r); $(openssl version); $(cat --version | head -n 1)"
"$quarn" --version | sed 's/^/quarn: /'
echo "files on $fast ($(stat -f -c %T "$fast")), $size_mib MiB input, best and median of $runs runs"
echo

# run NAME OUTFILE COMMAND...: times COMMAND (through sh -c) `runs` times,
# OUTFILE (a file or a directory) removed before each, and prints a row; the first row named "cat"
# is the reference for the ratio column.
reference=
run() {
  local name=$1 target=$2 command=$3 times=() rss=0 t0 t1 r
  for ((i = 0; i < runs; i++)); do
    rm -rf "$target"
    sync_if_disk "$target"
    t0=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/rss" sh -c "$command"
    t1=$EPOCHREALTIME
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
    r=$(tail -n 1 "$work/rss")
    [ "$r" -gt "$rss" ] && rss=$r
  done
  local best median
  best=$(printf '%s\n' "${times[@]}" | sort -n | head -n 1)
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  [ -n "$reference" ] || reference=$best
  printf '| %s | %s | %s | %.2f | %.1f |\n' "${name//|/\\|}" "$best" "$median" \
    "$(awk -v a="$best" -v b="$reference" 'BEGIN { print a / b }')" \
    "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
}

# Dirty pages of an earlier row are written out before a disk row starts.
sync_if_disk() { is_tmpfs "$(dirname "$1")" || sync; }

q="$quarn"
kf="--key-file $work/k.key"
echo "| $size_mib MiB on tmpfs | best s | median s | × cat | peak RSS MiB |"
echo "|---|--:|--:|--:|--:|"
run "cat IN > OUT" "$out" "cat $in > $out"
run "openssl enc -aes-128-ecb -nopad" "$out" "openssl enc -aes-128-ecb -nopad -K $key -in $in -out $out"
run "quarn seal IN OUT" "$out" "$q seal $kf $in $out"
run "quarn open IN OUT" "$out" "$q open $kf $in.q $out"
cb="--format cobblestone-128"
run "quarn seal $cb IN OUT" "$out" "$q seal $cb $kf $in $out"
run "quarn open $cb IN OUT" "$out" "$q open $cb $kf $in.cb $out"
for mode in cbc cfb; do
  run "openssl enc -aes-128-$mode -nopad" "$out" "openssl enc -aes-128-$mode -nopad -K $key -iv $iv -in $in -out $out"
  run "quarn encrypt --mode $mode" "$out" "$q encrypt --mode $mode --iv $iv $kf $in $out"
  run "openssl enc -d -aes-128-$mode -nopad" "$out" "openssl enc -d -aes-128-$mode -nopad -K $key -iv $iv -in $in -out $out"
  run "quarn decrypt --mode $mode" "$out" "$q decrypt --mode $mode --iv $iv $kf $in $out"
done
run "cat IN | cat > OUT" "$out" "cat $in | cat > $out"
run "cat IN | quarn seal - OUT (length unknown, OUT written again)" "$out" "cat $in | $q seal $kf - $out"
run "cat IN | quarn seal - - | cat > OUT (spooled in TMPDIR=$fast)" "$out" "cat $in | TMPDIR=$work $q seal $kf - - | cat > $out"
run "cat IN.q | quarn open - - | cat > OUT" "$out" "cat $in.q | $q open $kf - - | cat > $out"
run "cat IN | quarn seal $cb - - | cat > OUT" "$out" "cat $in | $q seal $cb $kf - - | cat > $out"
run "cat IN.cb | quarn open $cb - - | cat > OUT" "$out" "cat $in.cb | $q open $cb $kf - - | cat > $out"

if [ "$tree_files" -gt 0 ]; then
  # Ten directories of files of 1 MiB, sealed into a new directory: by one
  # quarn per file as a shell loop does it, then as one batch.
  tree=$work/tree
  for ((i = 0; i < tree_files; i++)); do
    mkdir -p "$tree/d$((i % 10))"
    head -c $((1 << 20)) /dev/urandom >"$tree/d$((i % 10))/f$i"
  done
  sealed=$work/sealed
  echo
  echo "A tree of $tree_files files of 1 MiB in 10 directories on tmpfs, sealed into a new directory:"
  echo
  echo "| $tree_files files of 1 MiB | best s | median s | × one quarn per file | peak RSS MiB |"
  echo "|---|--:|--:|--:|--:|"
  reference=
  run "one quarn seal IN OUT per file" "$sealed" \
    "cd $tree && for f in d*/f*; do mkdir -p $sealed/\${f%/*}; $q seal $kf \$f $sealed/\$f.quarn; done"
  run "quarn seal -r -j 1 -t OUT TREE" "$sealed" "mkdir $sealed && $q seal $kf -r -j 1 -t $sealed $tree 2>/dev/null"
  run "quarn seal -r -j 8 -t OUT TREE" "$sealed" "mkdir $sealed && $q seal $kf -r -j 8 -t $sealed $tree 2>/dev/null"
  rm -rf "$tree" "$sealed"
fi

# Many files, hashed. Each table's first row, sha256sum's, is its
# reference; xargs hands sha256sum as many names per process as there are
# files for eight.
hash_table() {  # TITLE DIR: the rows for the files in DIR
  local title=$1 dir=$2 count
  count=$(find "$dir" -type f | wc -l)
  local per=$(((count + 7) / 8))
  echo
  echo "| $title on tmpfs | best s | median s | × sha256sum | peak RSS MiB |"
  echo "|---|--:|--:|--:|--:|"
  reference=
  run "sha256sum" "$out" "cd $dir && sha256sum * > $out"
  run "ls | xargs -P8 -n$per sha256sum" "$out" "cd $dir && ls | xargs -P8 -n$per sha256sum > $out"
  run "quarn sha256 -j1" "$out" "cd $dir && $q sha256 -j1 * > $out"
  run "quarn sha256 -j8" "$out" "cd $dir && $q sha256 -j8 * > $out"
  run "quarn sha256 (default: -j$(nproc) up to 16)" "$out" "cd $dir && $q sha256 * > $out"
}
mkdir "$work/large" "$work/small" "$work/one"
for ((i = 0; i < 50; i++)); do head -c $((20 << 20)) /dev/urandom >"$work/large/f$i"; done
head -c $((20000 * 4096)) /dev/urandom | split -b 4096 -a 5 -d - "$work/small/f"
ln "$in" "$work/one/in"
hash_table "50 files of 20 MiB" "$work/large"
hash_table "20,000 files of 4 KiB" "$work/small"
hash_table "1 file of $size_mib MiB" "$work/one"
rm -rf "$work/large" "$work/small" "$work/one"

# The progress line costs what drawing it costs: a seal long enough for it
# to show (a 3 GiB sparse payload, so that only OUT takes memory), on a
# terminal of script's, with the line and without.
if command -v script >/dev/null; then
  truncate -s 3G "$work/sparse"
  echo
  echo "| 3 GiB sparse payload sealed on a terminal | best s | median s | × first | peak RSS MiB |"
  echo "|---|--:|--:|--:|--:|"
  reference=
  run "quarn seal --no-progress IN OUT" "$out" "script -qec '$q seal $kf --no-progress $work/sparse $out' $work/typescript > /dev/null"
  run "quarn seal IN OUT (the line drawn four times a second)" "$out" "script -qec '$q seal $kf $work/sparse $out' $work/typescript > /dev/null"
  rm -f "$work/sparse" "$out"
fi

if is_tmpfs "$disk"; then
  echo
  echo "no fsync rows: $disk is a tmpfs (give --disk DIR on a disk-backed file system)"
else
  disk_work=$(mktemp -d "$disk/quarn-bench-XXXXXX")
  dout=$disk_work/out
  echo
  echo "Written to $disk ($(stat -f -c %T "$disk")), from the input on tmpfs:"
  echo
  echo "| $size_mib MiB to disk | best s | median s | × cat | peak RSS MiB |"
  echo "|---|--:|--:|--:|--:|"
  reference=
  run "cat IN > OUT" "$dout" "cat $in > $dout"
  run "cat IN > OUT; sync OUT (its fsync)" "$dout" "cat $in > $dout && sync $dout"
  run "quarn seal IN OUT (fsync before the rename)" "$dout" "$q seal $kf $in $dout"
  run "quarn seal IN - > OUT (no fsync: a descriptor)" "$dout" "$q seal $kf $in - > $dout"
fi

if [ -n "$largest" ]; then
  echo
  echo "The largest payload and container, the payload a sparse file:"
  echo
  echo "| largest | best s | median s | × first | peak RSS MiB |"
  echo "|---|--:|--:|--:|--:|"
  rm -f "$in" "$in.q"
  truncate -s 4294967132 "$in"
  reference=
  runs=1
  run "quarn seal IN OUT, 4294967132-byte payload" "$in.q" "$q seal $kf $in $in.q"
  rm -f "$in"
  run "quarn open IN OUT, 4294967280-byte container" "$out" "$q open $kf $in.q $out"
fi
