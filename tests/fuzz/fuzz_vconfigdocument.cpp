// Any bytes read as a configuration file: no crash, and what was read survives being written and
// read again, with the second write identical to the first. The same bytes taken as UTF-16 text
// must also come back unchanged as a group name, a key and a value.

#include "framework/vconfigdocument.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The group's lines, whether the document keeps them as a member or behind an accessor.
template<typename G> auto linesOf(const G &g) -> decltype(g.lines())
{
    return g.lines();
}
template<typename G> auto linesOf(const G &g) -> decltype((g.lines))
{
    return g.lines;
}

// Groups that leave a trace when written; an empty, unlocked group is dropped by the writer.
QList<int> writtenGroups(const VConfigDocument &doc)
{
    QList<int> groups;
    for (int i = 0; i < doc.groupCount(); ++i) {
        if (!doc.groupAt(i).serialized().isEmpty())
            groups.append(i);
    }
    return groups;
}

bool sameLine(const VConfigDocument::Line &a, const VConfigDocument::Line &b)
{
    if (a.isRaw != b.isRaw)
        return false;
    if (a.isRaw)
        return a.raw == b.raw;
    return a.key == b.key && a.value == b.value && a.immutable == b.immutable;
}

bool sameContent(const VConfigDocument &a, const VConfigDocument &b)
{
    const QList<int> ga = writtenGroups(a);
    const QList<int> gb = writtenGroups(b);
    if (ga.size() != gb.size())
        return false;
    for (qsizetype i = 0; i < ga.size(); ++i) {
        const VConfigDocument::Group &x = a.groupAt(ga[i]);
        const VConfigDocument::Group &y = b.groupAt(gb[i]);
        if (x.name != y.name || x.immutable != y.immutable || x.unreadable != y.unreadable ||
            x.rawHeader != y.rawHeader || linesOf(x).size() != linesOf(y).size() ||
            x.entryCount != y.entryCount)
            return false;
        for (qsizetype j = 0; j < linesOf(x).size(); ++j) {
            if (!sameLine(linesOf(x)[j], linesOf(y)[j]))
                return false;
        }
    }
    return true;
}

void fileRoundTrip(const QByteArray &input)
{
    VConfigDocument first;
    QList<QByteArray> bad;
    first.parse(input, &bad);
    const QByteArray written = first.serialize();

    VConfigDocument second;
    QList<QByteArray> badAgain;
    second.parse(written, &badAgain);
    check(sameContent(first, second));
    check(second.serialize() == written);
    // Lines that could not be read are kept, not repaired: the second read finds the same ones,
    // though the writer may have moved them next to the other lines of their group.
    std::sort(bad.begin(), bad.end());
    std::sort(badAgain.begin(), badAgain.end());
    check(bad == badAgain);
}

void textRoundTrip(const uint8_t *data, size_t size)
{
    const QString text(reinterpret_cast<const QChar *>(data), qsizetype(size / 2));
    if (text.isEmpty())
        return;

    VConfigDocument doc;
    doc.ensureGroup(text).setEntry(text, text, false);
    doc.ensureGroup(QStringLiteral("G")).setEntry(QStringLiteral("k"), text, true);
    const QByteArray written = doc.serialize();

    VConfigDocument back;
    QList<QByteArray> bad;
    back.parse(written, &bad);
    check(bad.isEmpty());
    const int g = back.findGroup(text);
    check(g > 0);
    const VConfigDocument::Group &group = back.groupAt(g);
    const int k = group.find(text);
    check(k >= 0);
    check(linesOf(group)[k].value == text && !linesOf(group)[k].immutable);
    const int locked = back.findGroup(QStringLiteral("G"));
    check(locked > 0);
    const VConfigDocument::Group &lockedGroup = back.groupAt(locked);
    const int lk = lockedGroup.find(QStringLiteral("k"));
    check(lk >= 0 && linesOf(lockedGroup)[lk].value == text && linesOf(lockedGroup)[lk].immutable);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fileRoundTrip(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    textRoundTrip(data, size);
    return 0;
}
