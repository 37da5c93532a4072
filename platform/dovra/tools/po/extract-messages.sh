#!/bin/sh
# Writes the template of every text of dovractl's domain "dovractl" from its sources.
# Usage: extract-messages.sh [SOURCE_DIR [OUTPUT]]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=${1:-$here/../../../..}
out=${2:-$here/dovractl.pot}
cd "$src"
files=$(find platform/dovra/tools -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
# shellcheck disable=SC2086
xgettext --from-code=UTF-8 --language=C++ --sort-by-file --add-comments=i18n: \
    -k -ki18nc:1c,2 -kI18NC_NOOP:1c,2 \
    --package-name=dovractl --msgid-bugs-address=dovractl@localhost \
    --output="$out" $files
