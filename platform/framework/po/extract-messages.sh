#!/bin/sh
# Writes the template of every text of the framework's domain "vframework" from its sources and
# those of the plug-in hosts.
# Usage: extract-messages.sh [SOURCE_DIR [OUTPUT]]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=${1:-$here/../../..}
out=${2:-$here/vframework.pot}
cd "$src"
files=$(find platform/framework platform/hosts -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
# shellcheck disable=SC2086
xgettext --from-code=UTF-8 --language=C++ --sort-by-file --add-comments=i18n: \
    -k -kvi18nd:2 -kvi18ndc:2c,3 -kvi18ndp:2,3 -kvi18ndcp:2c,3,4 \
    --package-name=vframework --msgid-bugs-address=vframework@localhost \
    --output="$out" $files
