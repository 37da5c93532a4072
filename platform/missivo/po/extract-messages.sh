#!/bin/sh
# Writes the template of every text of the mail client's domain "missivo" from its sources.
# Usage: extract-messages.sh [SOURCE_DIR [OUTPUT]]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=${1:-$here/../../..}
out=${2:-$here/missivo.pot}
cd "$src"
# The texts go through an i18nc(context, text) of the domain "missivo" (missivoi18n.h).
xgettext --from-code=UTF-8 --language=C++ --sort-by-file --add-comments=i18n: \
    -k -ki18nc:1c,2 -kI18NC_NOOP:1c,2 \
    --package-name=missivo --msgid-bugs-address=missivo@localhost \
    --output="$out" platform/missivo/configureaccessibilitypage.cpp platform/missivo/main.cpp \
    platform/missivo/messagebar.cpp platform/missivo/messagelistmodel.cpp platform/missivo/missivoservice.cpp \
    platform/missivo/missivowindow.cpp platform/missivo/snoozeagenterror.cpp platform/missivo/snoozecommand.cpp \
    platform/missivo/snoozedatetimedialog.cpp platform/missivo/timewords.cpp \
    platform/missivo/wakeuptimeparser.cpp
