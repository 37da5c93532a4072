#!/bin/sh
# Fails when the committed template no longer matches the sources, or a catalogue lacks a text of it.
# Usage: check-catalogues.sh SOURCE_DIR
set -eu
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$src/po/extract-messages.sh" "$src" "$tmp/fresh.pot"
# Both ways: a text missing from the template, and one left in it after the source dropped it.
msgcmp --use-untranslated "$src/po/lullkeeper.pot" "$tmp/fresh.pot" ||
    { echo "po/lullkeeper.pot lacks texts of the sources: run the lullkeeper_pot target" >&2; exit 1; }
msgcmp --use-untranslated "$tmp/fresh.pot" "$src/po/lullkeeper.pot" ||
    { echo "po/lullkeeper.pot holds texts the sources no longer have: run the lullkeeper_pot target" >&2; exit 1; }
for po in "$src"/po/*.po; do
    msgcmp "$po" "$src/po/lullkeeper.pot" || { echo "$po lacks translations" >&2; exit 1; }
    msgfmt --check -o /dev/null "$po"
done
