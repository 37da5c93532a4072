#!/bin/sh
# Writes the template of every text of the domain "lullkeeper" from the sources.
# Usage: extract-messages.sh [SOURCE_DIR [OUTPUT]]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=${1:-$here/..}
out=${2:-$here/lullkeeper.pot}
cd "$src"
# Only the folders of this system: the framework's own texts live in its domain "vframework".
files=$(find agent common config accessibility -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
# shellcheck disable=SC2086
xgettext --from-code=UTF-8 --language=C++ --sort-by-file --add-comments=i18n: \
    -k -kvi18nd:2 -kvi18ndc:2c,3 -kvi18ndp:2,3 -kvi18ndcp:2c,3,4 \
    --package-name=lullkeeper --msgid-bugs-address=lullkeeper@localhost \
    --output="$out" $files
