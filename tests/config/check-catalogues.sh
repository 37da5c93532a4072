#!/bin/sh
# Fails when the committed template no longer matches the sources, or a catalogue lacks a text of it.
# Usage: check-catalogues.sh SOURCE_DIR [PO_DIR DOMAIN]   (default: po lullkeeper)
set -eu
src=$1
po=$src/${2:-po}
domain=${3:-lullkeeper}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$po/extract-messages.sh" "$src" "$tmp/fresh.pot"
target=${po#"$src"/}/$domain.pot
# Both ways: a text missing from the template, and one left in it after the source dropped it.
msgcmp --use-untranslated "$po/$domain.pot" "$tmp/fresh.pot" ||
    { echo "$target lacks texts of the sources: run the ${domain}_pot target" >&2; exit 1; }
msgcmp --use-untranslated "$tmp/fresh.pot" "$po/$domain.pot" ||
    { echo "$target holds texts the sources no longer have: run the ${domain}_pot target" >&2; exit 1; }
for catalogue in "$po"/*.po; do
    msgcmp "$catalogue" "$po/$domain.pot" || { echo "$catalogue lacks translations" >&2; exit 1; }
    msgfmt --check -o /dev/null "$catalogue"
done
