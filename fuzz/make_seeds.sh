#!/bin/bash
# Makes the seed corpora in fuzz/corpus/ from the demo, the installations of
# fuzz/seeds/ (volken-mkinst descriptions) and the templates beside them.
# The seeds are committed; run this again only to renew them:
#   fuzz/make_seeds.sh [build directory]   (needs volken-mkinst, fuzz_database)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
corpus="$here/corpus"
seeds="$here/seeds"
demo="$here/../examples/demo"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Every file below a directory as a bundle (fuzz_support.h) on stdout.
bundle() {
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while IFS= read -r f; do
    printf '=== %s\n' "$f"
    cat "$f"
    printf '\n'
  done)
}
# One seed: seed TARGET NAME < bytes
seed() {
  mkdir -p "$corpus/$1"
  cat > "$corpus/$1/$2"
}
# Little-endian numbers as printf escapes.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
  $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }

# Installations: a description, a configuration, the templates.
install() {  # install NAME DESCRIPTION CONFIG
  local dir="$tmp/inst/$1"
  mkdir -p "$dir"
  "$build/volken-mkinst" "$2" "$dir" >/dev/null
  cp "$seeds"/files/* "$dir/"
  rm -f "$dir"/*.cfg
  cp "$seeds/files"/{topdl,toparea,volume}.cfg "$dir/"
  cp "$3" "$dir/volken.cfg"
  find "$dir" -type d -empty -exec touch {}/.keep \;
}
install small "$seeds/small.txt" "$seeds/files/full.cfg"
install plain "$seeds/small.txt" "$seeds/files/plain.cfg"
install damaged "$seeds/damaged.txt" "$seeds/files/full.cfg"
install leftovers "$seeds/leftovers.txt" "$seeds/files/plain.cfg"
# The demo as it is, with a small LOGO.
mkdir -p "$tmp/inst/demo"
cp "$demo"/{volken.cfg,strip.tbl,header.txt,fbbs.tpl} "$tmp/inst/demo/"
cp -r "$demo/lists" "$tmp/inst/demo/lists"
"$build/volken-mkinst" "$demo/installation.txt" "$tmp/inst/demo" >/dev/null
cp "$seeds/files/logo.bin" "$tmp/inst/demo/logo.bin"
mkdir -p "$tmp/inst/demo/cdrom"
find "$tmp/inst/demo" -type d -empty -exec touch {}/.keep \;

rm -rf "$corpus"
for i in small plain damaged leftovers demo; do
  bundle "$tmp/inst/$i" | seed installation "$i"
  bundle "$tmp/inst/$i" | seed records "$i"
  { bundle "$tmp/inst/$i"; printf '=== args\n/U\n'; } | seed records "$i-update"
done

# The list blocks with the records of an area.
for i in small damaged; do
  d="$tmp/inst/$i"
  { bundle "$d"
    printf '=== records\n'; cat "$d/fdb/hdr/fdb1.hdr"; printf '\n'
    printf '=== descs\n'; cat "$d/fdb/txt/fdb1.txt"; printf '\n'; } | seed list_config "$i"
done
{ printf '=== volken.cfg\n'; cat "$demo/volken.cfg"; printf '\n'; } | seed list_config demo-cfg

# Configuration lines.
for c in full plain; do seed config_lines "$c" < "$seeds/files/$c.cfg"; done
seed config_lines demo < "$demo/volken.cfg"
printf 'DRIVE C .\r\ndrive d: "a dir"\r\nDRIVE  E\t/x ;c\r\nDRIVEX y\r\nVOLKENPATH "C:\\RA FDB\\x" ; q\r\nWRAPPING -70000\r\n' |
  seed config_lines drives

# Area lists: area, group, then the file.
{ printf "$(le16 2)$(le16 1)"; cat "$seeds/files/areas.lst"; } | seed area_list seeds
{ printf "$(le16 6)$(le16 1)"; cat "$demo/lists/utils.are"; } | seed area_list demo
printf "$(le16 40000)$(le16 3)"'1-10 G3.0 A12 39999-40001 g 7-5\r\n' | seed area_list ranges

# Strip tables.
seed strip_table seeds < "$seeds/files/strip.tbl"
seed strip_table demo < "$demo/strip.tbl"
printf '176 223\r\n\r\n  65\r\n-5 300\r\n0 1\r\n' | seed strip_table odd

# Templates with the records of the small installation.
d="$tmp/inst/small"
values="$(le16 11)$(le16 3)$(le32 12)$(le32 2)$(le32 40)$(le16 3)\\x03\\x0f\\x03\\x05$(le16 2024)"
values+="$(le32 1234)$(le32 99)$(le32 7)$(le32 300)$(le16 2)"
stats="$(le32 2048)$(le32 3)$(le32 253270)$(le32 90)$(le32 58)$(le32 41)"
n=0
for t in "$seeds"/files/*.txt "$seeds"/files/*.tpl "$seeds"/files/*.fmt "$seeds"/files/*.ASC \
         "$demo"/lists/*.txt "$demo"/lists/entry.fmt "$demo"/reports/tpl/*.ASC; do
  n=$((n + 1))
  { printf '=== text\n'; cat "$t"; printf '\n'
    printf '=== file\n'; dd if="$d/fdb/hdr/fdb1.hdr" bs=194 skip=1 count=1 2>/dev/null; printf '\n'
    printf '=== area\n'; dd if="$d/FILES.RA" bs=168 count=1 2>/dev/null; printf '\n'
    printf '=== group\n'; dd if="$d/FGROUPS.RA" bs=153 count=1 2>/dev/null; printf '\n'
    printf '=== stats\n'; printf "$stats"; printf 'PKZ204G.EXE\0\0ARJ241A.EXE\0\0\n'
    printf '=== values\n'; printf "$values"; printf '\n'
    printf '=== title\nThe title\n'
    printf '=== desc\nPKZIP v2.04g  -  the archiver !!!\r\nCompress,   list and extract   ZIP files.\n'
    printf '=== strip\n\xb0\xb1\xb2\n'; } | seed templates "t$n"
done

# Dates: packed date, code, and calendar dates.
printf "$(le32 0x1D57)$(le32 11)$(le32 1996)$(le32 1)" | seed dates short
printf "$(le32 0xFFFF)$(le32 32)$(le32 -5)$(le32 7)$(le32 100000)$(le32 2)$(le32 29)$(le32 2000)" |
  seed dates edges

# Descriptions: settings, strip table, text.
i=0
while IFS= read -r desc; do
  i=$((i + 1))
  printf "\\x03\\x2d\\x1f\\x7c\\x00\\x00\\x00\\x00\\x03\\xb0\\xb1\\xb2$desc" | seed desc_text "d$i"
  printf "\\x0f\\x0a\\x00\\x00\\x00\\x00\\x00\\x00\\x01\\x21$desc" | seed desc_text "s$i"
done <<'DESCS'
PKZIP v2.04g  -  the archiver !!!\r\nCompress,   list and extract   ZIP files.\r\n   Shareware from PKWARE ,registration $47.
ARJ 2.41a   archiver by Robert Jung;multi-volume\r\narchives, strong compression...   Freeware for\r\nprivate use.
DOOM v1.9 shareware   -   episode 1 ,\r\nKnee-Deep in the Dead.   Requires 386 / 4 MB\r\n\xB0\xB1\xB2 id Software \xB2\xB1\xB0
Disk checker 1.2\r\nFinds lost clusters    and   cross-linked files\r\n<<< NEW >>>  release
aVeryLongWordWithoutAnySpaceThatMustBeCutHardAtTheWidthOfTheLine,and;more==>here!=there<>(x)[y]
DESCS

# Databases the library builds: inserts, then a walk and a check.
ops=""
for k in $(seq 1 40); do
  name=$(printf 'FILE%04d.ZIP' "$k")
  ops+="\\x04$(le32 $((k % 4 + 1)))$(le32 "$k")${name}$(le32 $((k * 7)))\\x$(printf %02x $((k * 5 % 200)))"
done
mkdir -p "$corpus/database"
for variant in inserts walk maintained; do
  more=""
  case "$variant" in
    walk) more="\\x01\\x02\\x01\\x03\\x00\\x07" ;;
    maintained) more="\\x05\\x08\\x00\\x09\\x00\\x09\\x02" ;;
  esac
  printf "=== ops\n${ops}${more}\n" > "$tmp/ops"
  VOLKEN_FUZZ_SEED_OUT="$corpus/database/$variant" "$build/fuzz_database" "$tmp/ops" 2>/dev/null
done
printf '=== ops\n\x04\x01\x00\x00\x00\x01\x00\x00\x00A.ZIP\0\0\0\0\0\0\0\x00\x00\x00\x00\x05\x01\x00\x07\n' |
  seed database empty

# volken-db on the same databases.
for args in "count" "list 0" "list 2" "find 1 2 FILE0005.ZIP" "find 0 --mode 5 1 3" "check" \
            "maintain 0" "maintain 2" "pack 0" "pack 2"; do
  { cat "$corpus/database/inserts"; printf '=== args\n%s\n' "$args"; } |
    seed volken_db "$(echo "$args" | tr ' ' '_')"
done
echo "seeds: $(find "$corpus" -type f | wc -l) files in $corpus"
