#!/usr/bin/env bash
# appprobe vault on hostile Vault folders, as a reviewer would plant them: a FIFO at
# the manifest, links at the manifest, its next file and the document store, a flipped
# byte in the manifest, a 6 GiB sparse manifest, a 4 GiB sparse sealed document, a
# lost sealed document, and wrong PINs from parallel processes. Each run must end within seconds and under 1.5 GiB (/usr/bin/time -v),
# write through no link, and, after the lost document, list and read the others.
# "Within seconds" is judged on processor time, against a plain run on the intact
# Vault (most of either is the PIN's key derivation): wall time swings with the
# machine's load, while reading 6 GiB or spinning would show as processor time. A
# run that hangs meets the hard stop. Prints one line of figures per case; exits
# non-zero at the first failure.
#   vault_hostile_folders.sh APPPROBE [WORK_DIR]
# Needs the user's Secret Service (scripts/with-keyring.sh) for the device record.
set -euo pipefail

probe=$1
work=${2:-}
if [[ -z "$work" ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
pin=2468
limit_kb=$((1536 * 1024))
stop_seconds=300
# Processor seconds a hostile run may take beyond the plain run's.
extra_cpu_seconds=5
baseline_cpu=''

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# vault ROOT WORDS...: the PIN on standard input, as the program wants it.
vault() {
  local root=$1
  shift
  printf '%s\n' "$pin" | "$probe" vault --root "$root" "$@"
}

# measured NAME EXPECTED_EXIT ROOT WORDS...: one run under /usr/bin/time -v and a
# hard stop, checked against the limits; its output is left in $work/NAME.out.
measured() {
  local name=$1 expected=$2 root=$3
  shift 3
  local status=0
  printf '%s\n' "$pin" | timeout "$stop_seconds" /usr/bin/time -v -o "$work/$name.time" \
    "$probe" vault --root "$root" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [[ $status -ne 124 ]] || fail "$name did not end within $stop_seconds s"
  [[ $status -eq $expected ]] || fail "$name exited $status, expected $expected: $(cat "$work/$name.err")"
  local peak elapsed cpu
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$name.time")
  elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/$name.time")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$work/$name.time")
  (( peak < limit_kb )) || fail "$name peaked at $peak kB"
  if [[ -z "$baseline_cpu" ]]; then
    baseline_cpu=$cpu
  else
    awk -v c="$cpu" -v b="$baseline_cpu" -v x="$extra_cpu_seconds" 'BEGIN { exit !(c < b + x) }' ||
      fail "$name took $cpu s of processor time (a plain run $baseline_cpu s)"
  fi
  printf '%s: seconds=%s cpu_seconds=%s peak_mb=%d\n' "$name" "$elapsed" "$cpu" $((peak / 1024))
}

# pdf FILE SEED: a small PDF-headed file of random bytes.
pdf() {
  { printf '%%PDF-1.7\n%% %s\n' "$2"; head -c 20000 /dev/urandom; } >"$1"
}

# A pristine Vault with three documents, copied afresh for every case (the device
# record in secure storage opens every copy).
pristine=$work/pristine
mkdir -p "$pristine" "$work/files"
vault "$pristine" create >/dev/null
ids=()
for n in 1 2 3; do
  pdf "$work/files/doc$n.pdf" "$n"
  ids+=("$(vault "$pristine" import "$work/files/doc$n.pdf")")
done
fresh() {
  rm -rf "$work/$1"
  cp -a "$pristine" "$work/$1"
  printf 'precious' >"$work/victim"
  echo "$work/$1"
}
victim_intact() {
  [[ "$(cat "$work/victim")" == precious ]] || fail "$1 wrote through a link"
}
listed() {
  grep -c . "$work/$1.out" || true
}

# The plain run every other is judged against.
measured intact 0 "$(fresh intact)" list

# A FIFO at the manifest: set aside unopened, the backup used; the document only the
# lost manifest listed comes back as a recovered one, from its sealed file.
root=$(fresh fifo-manifest)
rm "$root/vault/manifest.v1.aead"
mkfifo "$root/vault/manifest.v1.aead"
measured fifo-manifest 0 "$root" list
[[ -f "$root/vault/manifest.v1.aead" && ! -L "$root/vault/manifest.v1.aead" ]] || fail "fifo-manifest left no manifest"
[[ $(listed fifo-manifest) -eq 3 ]] || fail "fifo-manifest listed $(listed fifo-manifest) documents"
grep -q "Documento recuperado 1.pdf" "$work/fifo-manifest.out" || fail "fifo-manifest recovered nothing"

# A link at the manifest: never followed, never copied over its target.
root=$(fresh linked-manifest)
rm "$root/vault/manifest.v1.aead"
ln -s "$work/victim" "$root/vault/manifest.v1.aead"
measured linked-manifest 0 "$root" list
victim_intact linked-manifest

# A link at the next manifest: a commit writes its own new file.
root=$(fresh linked-next)
ln -s "$work/victim" "$root/vault/manifest.v1.aead.next"
measured linked-next 0 "$root" mkdir X
victim_intact linked-next
measured linked-next-list 0 "$root" list
[[ $(listed linked-next-list) -eq 3 ]] || fail "linked-next lost documents"

# A 6 GiB sparse manifest: refused by its size, set aside by a rename (not a copy).
root=$(fresh sparse-manifest)
truncate -s 6G "$root/vault/manifest.v1.aead"
measured sparse-manifest 0 "$root" list
used_kb=$(du -sk "$root" | cut -f1)
(( used_kb < 100 * 1024 )) || fail "sparse-manifest made a copy ($used_kb kB on disk)"

# One byte of the manifest flipped (a disk error), and a link at the document store
# to another folder of sealed files: the backup is used, the third document's sealed
# file (its only copy) stays and comes back, at this unlock and the next; the link is
# set aside, and nothing of what it pointed at is touched.
root=$(fresh flipped-manifest)
byte=$(od -An -tu1 -j40 -N1 "$root/vault/manifest.v1.aead" | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$root/vault/manifest.v1.aead" bs=1 seek=40 conv=notrunc status=none
measured flipped-manifest 0 "$root" list
compgen -G "$root/vault/manifest.v1.aead.corrupt-*" >/dev/null || fail "flipped-manifest: the damaged manifest was used"
measured flipped-manifest-again 0 "$root" list
[[ $(listed flipped-manifest-again) -eq 3 ]] || fail "flipped-manifest listed $(listed flipped-manifest-again) documents"
for id in "${ids[@]}"; do
  [[ -f "$root/vault/documents/$id.pdf.aead" ]] || fail "flipped-manifest lost the sealed file of $id"
done
measured flipped-manifest-read 0 "$root" read "${ids[2]}" "$work/flipped3.pdf"
cmp -s "$work/flipped3.pdf" "$work/files/doc3.pdf" || fail "flipped-manifest read 3 differs"
other=$(fresh other-vault)
mv "$root/vault/documents" "$root/vault/documents-real"
ln -s "$other/vault/documents" "$root/vault/documents"
before=$(ls "$other/vault/documents" | sort | md5sum)
measured linked-store 0 "$root" import "$work/files/doc1.pdf"
[[ -d "$root/vault/documents" && ! -L "$root/vault/documents" ]] || fail "linked-store: the link still stands"
[[ $(ls "$other/vault/documents" | sort | md5sum) == "$before" ]] || fail "linked-store wrote through the link"

# A 4 GiB sparse sealed document: refused before it is read, the others still read.
root=$(fresh sparse-document)
truncate -s 4G "$root/vault/documents/${ids[1]}.pdf.aead"
measured sparse-document 1 "$root" read "${ids[1]}" "$work/sparse-document.pdf"
grep -q 'no está disponible' "$work/sparse-document.err" || fail "sparse-document: $(cat "$work/sparse-document.err")"

# One sealed document deleted: listed as unavailable, the others list and read.
root=$(fresh lost-document)
rm "$root/vault/documents/${ids[0]}.pdf.aead"
measured lost-document 0 "$root" list
[[ $(listed lost-document) -eq 3 ]] || fail "lost-document listed $(listed lost-document) documents"
grep -q "^${ids[0]}.*unavailable\$" "$work/lost-document.out" || fail "lost-document not marked unavailable"
for n in 2 3; do
  measured "lost-document-read$n" 0 "$root" read "${ids[n - 1]}" "$work/read$n.pdf"
  cmp -s "$work/read$n.pdf" "$work/files/doc$n.pdf" || fail "lost-document read $n differs"
done
measured lost-document-import 0 "$root" import "$work/files/doc1.pdf"

# A link at the Vault folder's name: set aside unfollowed, said once on standard error
# with where it went, and nothing where it led is touched.
root=$(fresh linked-folder)
mv "$root/vault" "$root/vault-real"
ln -s "$root/vault-real" "$root/vault"
before=$(cd "$root/vault-real" && find . -type f -exec md5sum {} + | sort | md5sum)
measured linked-folder 0 "$root" list
aside=$(compgen -G "$root/vault.corrupt-*" || true)
[[ -n "$aside" && -L "$aside" ]] || fail "linked-folder: the link was not set aside"
grep -qF "$aside" "$work/linked-folder.err" || fail "linked-folder did not say where: $(cat "$work/linked-folder.err")"
[[ -d "$root/vault" && ! -L "$root/vault" ]] || fail "linked-folder: no real Vault folder"
measured linked-folder-again 0 "$root" list
! grep -qF "$aside" "$work/linked-folder-again.err" || fail "linked-folder was told twice"
[[ "$(cd "$root/vault-real" && find . -type f -exec md5sum {} + | sort | md5sum)" == "$before" ]] ||
  fail "linked-folder changed what the link led to"

# Wrong PINs from parallel processes are all counted: four at once, from two runtime
# folders (the lock they share is the Vault folder's), then the fifth starts the
# lock-out. Each waits its turn for the device record, behind up to three key
# derivations; on a loaded machine that can outlast the program's patience, and an
# attempt refused as busy was neither checked nor counted, so it goes again.
root=$(fresh wrong-pins)
mkdir -p "$work/run-a" "$work/run-b"
chmod 700 "$work/run-a" "$work/run-b"
wrong_pin() {
  local n=$1 try runtime=$work/run-a
  (( n % 2 )) || runtime=$work/run-b
  for try in 1 2 3 4 5 6; do
    printf '1111\n' | XDG_RUNTIME_DIR=$runtime "$probe" vault --root "$root" list >"$work/wrong$n.out" \
      2>"$work/wrong$n.err" || true
    grep -q 'Otro programa está usando la Bóveda' "$work/wrong$n.err" || return 0
  done
}
pids=()
for n in 1 2 3 4; do
  wrong_pin "$n" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
for n in 1 2 3 4; do
  grep -q 'PIN incorrecto' "$work/wrong$n.err" || fail "wrong PIN $n: $(cat "$work/wrong$n.err")"
done
printf '1111\n' | "$probe" vault --root "$root" list >/dev/null 2>"$work/wrong5.err" || true
grep -q 'Demasiados intentos' "$work/wrong5.err" || fail "the fifth wrong PIN was not the fifth: $(cat "$work/wrong5.err")"
echo "wrong-pins: 4 parallel wrong PINs from two runtime folders counted, the fifth locked out"
echo "all hostile folders passed"
