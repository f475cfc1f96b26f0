#!/usr/bin/env bash
# Remakes the seed corpus in corpus/<target>/ from a handful of tiny files,
# with the krx and trevik-pack programs of an ordinary build.
# Usage: tests/fuzz/make_corpus.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-build}" && pwd)/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The password of the protected seeds; the apply and round-trip targets set it.
password=fuzz

# OLD length as two bytes, least significant first.
length16() {
  local n
  n=$(stat -c %s "$1")
  printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))"
}

mkdir -p old new
printf 'hello world\n' >old/a.txt
printf 'hello brave new world\n' >new/a.txt
printf 'one two three four five six seven eight\n' >old/b.txt
printf 'five six seven eight one two three four!\n' >new/b.txt
# Text without its first two bytes and with a letter changed, one record of
# 256 bytes: a literal, whose bytes are measured from a source in OLD.
printf 'The compact form finds the bytes of a record in OLD wherever they lie.\n' >old/c.txt
printf 'e compact form finds the bytes of A record in OLD wherever they lie.\n' >new/c.txt
# Fixed times keep the seeds the same from one run to the next.
touch -d @0 old/* new/*

"$bin/krx" diff --quiet --label 'Fix pack' --comment 'A seed' old/a.txt new/a.txt plain.krx
"$bin/krx" diff --quiet --password "$password" old/a.txt new/a.txt protected.krx
"$bin/krx" diff --quiet --block-size 1 old/a.txt new/a.txt bytewise.krx
"$bin/krx" diff --quiet old/b.txt new/b.txt moved.krx
"$bin/krx" diff --quiet --block-size 256 old/c.txt new/c.txt sourced.krx

out=$here/corpus
# The product target's seeds (corpus/product/) are kept as they are: a
# kit's record as trevik-pack writes it, and one whose names a kit refuses,
# which trevik-pack would not write.
rm -rf "$out"/{header_reader,apply,round_trip,payload_reader,expand,compact}
mkdir -p "$out"/{header_reader,apply,round_trip,payload_reader,expand,compact}

cp plain.krx protected.krx "$out/header_reader/"
head -c 140 plain.krx >"$out/header_reader/cut-in-texts.krx"

for patch in plain protected bytewise; do
  { length16 old/a.txt; cat old/a.txt "$patch.krx"; } >"$out/apply/$patch"
done
{ length16 old/b.txt; cat old/b.txt moved.krx; } >"$out/apply/moved"
# The same inputs compacted: texts, another block size, a protected body.
cp "$out"/apply/* "$out/compact/"

# [OLD length][OLD][compact patch]: the streams (with a jump in "moved", a
# source in "sourced") and the body kept whole (a protected patch).
for patch in plain protected bytewise; do
  "$bin/krx" compact old/a.txt "$patch.krx" "$patch.krz"
  { length16 old/a.txt; cat old/a.txt "$patch.krz"; } >"$out/expand/$patch"
done
"$bin/krx" compact old/b.txt moved.krx moved.krz
{ length16 old/b.txt; cat old/b.txt moved.krz; } >"$out/expand/moved"
"$bin/krx" compact old/c.txt sourced.krx sourced.krz
{ length16 old/c.txt; cat old/c.txt sourced.krz; } >"$out/expand/sourced"

# [block size - 1][flags: bit 0 protects][OLD length][OLD][NEW]
trip() {  # name, block size - 1, flags, old, new
  { printf "\\x$1\\x$2"; length16 "$3"; cat "$3" "$4"; } >"$out/round_trip/$5"
}
: >empty
trip 03 00 old/a.txt new/a.txt block4
trip 00 01 old/a.txt new/a.txt block1-protected
trip ff 00 old/b.txt new/b.txt block256
trip 03 00 empty new/b.txt from-nothing
trip ff 00 old/c.txt new/c.txt sourced

# Bytes given as hex digits, two a byte.
hex() {
  printf "$(sed 's/../\\x&/g' <<<"$1")"
}

# A program without a store, one with an empty store, one with resources,
# and an update kit that carries a patch for one of the kit's target files.
printf 'PROG' >program
printf 'hello' >hello
mkdir -p kit-old kit-new
cp old/a.txt kit-old/VTRLMD00.DLL
cp new/a.txt kit-new/VTRLMD00.DLL
cp program "$out/payload_reader/no-store"
pack() {  # name, options...
  local name=$1; shift
  "$bin/trevik-pack" --kit program "$@" -o "$out/payload_reader/$name" >/dev/null
}
pack empty-store --allow-empty
pack resources --resource 1=hello --resource 7=program
pack update --old kit-old --new kit-new

# The smallest ELF program a store is looked for behind: a 64-bit header and
# one segment of 120 bytes, the whole file. Behind it a store, and a store
# cut short.
{
  hex 7f454c46020101000000000000000000 # identification
  hex 02003e000100000000000000000000004000000000000000 # type, machine, entry, phoff
  hex 000000000000000000000000400038000100400000000000 # shoff, flags, sizes, phnum 1
  hex 0100000005000000000000000000000000000000000000000000000000000000 # PT_LOAD at 0
  hex 78000000000000007800000000000000 # filesz, memsz 120
  hex 0010000000000000 # align
} >elf
cp elf "$out/payload_reader/elf-program"
"$bin/trevik-pack" --kit elf --resource 1=hello -o elf-kit >/dev/null
cp elf-kit "$out/payload_reader/elf-kit"
head -c 150 elf-kit >"$out/payload_reader/elf-kit-cut"

chmod 644 "$out"/*/*
echo "$(find "$out" -type f | wc -l) seeds, $(cat "$out"/*/* | wc -c) bytes"
