// Parses and writes a configuration file of 10,000 snooze records with our configuration layer and
// with QSettings (INI format) on the same data, and prints both times and their ratio.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "framework/vconfig.h"

namespace {

// Also the first free record number: the records made here are 0 to 9999, and the agent step
// counts on from 10000.
constexpr int Groups = 10000;
// An odd number, so the median is a round that really ran: the fourth fastest of seven.
constexpr int Rounds = 7;

// One record: group becomes the section name and the other six fields become its keys, which is
// where the "6 keys" in the printed summary come from.
struct Record
{
    QString group;
    QString subject;
    int identifier;
    qint64 messageId;
    QString from;
    QString wakeUp;
    QString folder;
};

QList<Record> makeRecords()
{
    QList<Record> records;
    records.reserve(Groups);
    // A fixed start in UTC keeps the data the same on every run and in every time zone. Record 1
    // wakes 61 seconds later, at 08:01:01.
    const QDateTime start(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < Groups; ++i) {
        Record r;
        r.group = QStringLiteral("SnoozeItem %1").arg(i);
        r.subject = QStringLiteral("Re: Quarterly report %1 — figures for Müller & Søn [draft]").arg(i);
        r.identifier = i;
        // Beyond the range of a signed 32-bit integer from the first record on, so both readers
        // have to fetch it as a 64-bit value.
        r.messageId = 4000000000LL + i * 7;
        r.from = QStringLiteral("Person %1 <person.%1@example.org>").arg(i);
        r.wakeUp = start.addSecs(qint64(i) * 61).toString(Qt::ISODate);
        r.folder = QStringLiteral("/Inbox/Projects/%1").arg(i % 50);
        records.append(r);
    }
    return records;
}

// Sorts its own copy and needs at least one value. For an even count it would return the upper of
// the two middle values.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

// Milliseconds of the median round; `prepare` runs outside the clock.
double timeIt(const std::function<void(int)> &prepare, const std::function<void(int)> &work)
{
    QList<double> ms;
    // Both functions get the same round number, which is how the work finds the file that prepare
    // made for it.
    for (int round = 0; round < Rounds; ++round) {
        prepare(round);
        QElapsedTimer t;
        t.start();
        work(round);
        ms.append(t.nsecsElapsed() / 1e6);
    }
    return median(ms);
}

// The configuration object is created in here, so the measured time covers building it, filling it
// and the sync to disk. A failed sync ends the program, as its time would mean nothing.
void writeOurs(const QString &path, const QList<Record> &records)
{
    VConfig config(path);
    config.group(QStringLiteral("General")).writeEntry(QStringLiteral("Number"), Groups);
    for (const Record &r : records) {
        VConfigGroup g = config.group(r.group);
        g.writeEntry(QStringLiteral("subject"), r.subject);
        g.writeEntry(QStringLiteral("identifier"), r.identifier);
        g.writeEntry(QStringLiteral("messageId"), r.messageId);
        g.writeEntry(QStringLiteral("from"), r.from);
        g.writeEntry(QStringLiteral("wakeUpDateTime"), r.wakeUp);
        g.writeEntry(QStringLiteral("folder"), r.folder);
    }
    if (!config.sync())
        qFatal("our write failed");
}

void writeQSettings(const QString &path, const QList<Record> &records)
{
    QSettings s(path, QSettings::IniFormat);
    s.setValue(QStringLiteral("General/Number"), Groups);
    for (const Record &r : records) {
        s.beginGroup(r.group);
        s.setValue(QStringLiteral("subject"), r.subject);
        s.setValue(QStringLiteral("identifier"), r.identifier);
        s.setValue(QStringLiteral("messageId"), r.messageId);
        s.setValue(QStringLiteral("from"), r.from);
        s.setValue(QStringLiteral("wakeUpDateTime"), r.wakeUp);
        s.setValue(QStringLiteral("folder"), r.folder);
        s.endGroup();
    }
    // setValue alone may leave the data in memory. The explicit sync puts the disk write inside
    // the measured time and comes before the status check, so that a failed write is noticed.
    s.sync();
    if (s.status() != QSettings::NoError)
        qFatal("QSettings write failed");
}

qint64 parseOurs(const QString &path)
{
    const VConfig config(path);
    // Adds up string lengths and numbers, so that every entry is really fetched and the result can
    // be compared with the other reader's. Record 1 contributes 1 + 4000000007 plus its string
    // lengths; 10,000 records come to about 4 * 10^13, hence 64 bits.
    qint64 sum = 0;
    for (const QString &name : config.groupList()) {
        // Leaves out the General group, which holds the record count and no record.
        if (!name.startsWith(QLatin1String("SnoozeItem")))
            continue;
        const VConfigGroup g = config.group(name);
        sum += g.readEntry(QStringLiteral("subject"), QString()).size();
        sum += g.readEntry(QStringLiteral("identifier"), -1);
        sum += g.readEntry(QStringLiteral("messageId"), qint64(-1));
        sum += g.readEntry(QStringLiteral("from"), QString()).size();
        sum += g.readEntry(QStringLiteral("wakeUpDateTime"), QString()).size();
        sum += g.readEntry(QStringLiteral("folder"), QString()).size();
    }
    return sum;
}

// Has to add up the same six entries in the same way as parseOurs, since main stops when the two
// sums differ.
qint64 parseQSettings(const QString &path)
{
    QSettings s(path, QSettings::IniFormat);
    qint64 sum = 0;
    // Fetched before the first beginGroup, because childGroups lists what lies below the current
    // group.
    const QStringList groups = s.childGroups();
    for (const QString &name : groups) {
        if (!name.startsWith(QLatin1String("SnoozeItem")))
            continue;
        s.beginGroup(name);
        sum += s.value(QStringLiteral("subject")).toString().size();
        sum += s.value(QStringLiteral("identifier"), -1).toInt();
        sum += s.value(QStringLiteral("messageId"), -1).toLongLong();
        sum += s.value(QStringLiteral("from")).toString().size();
        sum += s.value(QStringLiteral("wakeUpDateTime")).toString().size();
        sum += s.value(QStringLiteral("folder")).toString().size();
        // Without this the next beginGroup would nest inside this one, and the lookups would find
        // nothing.
        s.endGroup();
    }
    return sum;
}

// The ratio is our time over theirs, so smaller is better: 40 ms against 100 ms prints 0.400 and
// meets the target.
void print(const char *what, double ours, double theirs)
{
    std::printf("%-34s ours %8.2f ms   QSettings %8.2f ms   ratio %.3f (target <= 0.5: %s)\n", what, ours,
                theirs, ours / theirs, ours / theirs <= 0.5 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");
    const QList<Record> records = makeRecords();
    // Only puts a path together, such as "ours-w-3.ini" for round 3; it creates no file.
    auto fresh = [&](const char *kind, int round) {
        return dir.filePath(QStringLiteral("%1-%2.ini").arg(QLatin1String(kind)).arg(round));
    };

    // Writing a new file from scratch. Each round gets its own file so that nothing is cached.
    const double ourWrite =
        timeIt([](int) {}, [&](int round) { writeOurs(fresh("ours-w", round), records); });
    const double theirWrite =
        timeIt([](int) {}, [&](int round) { writeQSettings(fresh("qs-w", round), records); });

    // Parsing (and reading every entry) a copy made outside the clock, each implementation its own
    // file, so that QSettings' per-file cache holds nothing.
    const QString ourSource = fresh("ours-w", 0);
    const QString theirSource = fresh("qs-w", 0);
    qint64 ourSum = 0;
    qint64 theirSum = 0;
    const double ourParse = timeIt([&](int round) { QFile::copy(ourSource, fresh("ours-p", round)); },
                                   [&](int round) { ourSum = parseOurs(fresh("ours-p", round)); });
    const double theirParse = timeIt([&](int round) { QFile::copy(theirSource, fresh("qs-p", round)); },
                                     [&](int round) { theirSum = parseQSettings(fresh("qs-p", round)); });
    // The times can only be compared when both readers saw the same data. The sums are those of
    // the last round.
    if (ourSum != theirSum)
        qFatal("the two readers disagree: %lld vs %lld", ourSum, theirSum);

    std::printf("configuration file: %d groups of 6 keys, ours %lld bytes, QSettings %lld bytes, median of "
                "%d rounds\n",
                Groups, QFileInfo(ourSource).size(), QFileInfo(theirSource).size(), Rounds);
    print("parse + read every entry", ourParse, theirParse);
    print("write new file", ourWrite, theirWrite);

    // The agent's step: one record rewritten, written to disk and the file re-read, with 10,000
    // records in the file; once when the file is the one last written, once after another writer.
    const QString agentFile = fresh("agent", 0);
    // The steps change the file, so they work on a copy and leave the source as it was.
    QFile::copy(ourSource, agentFile);
    VConfig config(agentFile);
    constexpr int Steps = 200;
    // Step i uses record number Groups + i: step 0 writes "SnoozeItem 10000" and sets Number to
    // 10001. The content is borrowed from record i, so i has to stay below Groups; the two loops
    // go up to 219.
    auto step = [&](int i) {
        const QString name = QStringLiteral("SnoozeItem %1").arg(Groups + i);
        config.deleteGroup(name, VConfigBase::Normal);
        VConfigGroup g = config.group(name);
        const Record &r = records.at(i);
        g.writeEntry(QStringLiteral("subject"), r.subject, VConfigBase::Normal);
        g.writeEntry(QStringLiteral("identifier"), Groups + i, VConfigBase::Normal);
        g.writeEntry(QStringLiteral("messageId"), r.messageId, VConfigBase::Normal);
        g.writeEntry(QStringLiteral("from"), r.from, VConfigBase::Normal);
        g.writeEntry(QStringLiteral("wakeUpDateTime"), r.wakeUp, VConfigBase::Normal);
        g.writeEntry(QStringLiteral("folder"), r.folder, VConfigBase::Normal);
        config.group(QStringLiteral("General")).writeEntry(QStringLiteral("Number"), Groups + i + 1);
        config.sync();
        config.reparseConfiguration();
    };
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < Steps; ++i)
        step(i);
    // An average over the 200 steps in milliseconds, not a median as in the comparisons above.
    const double quiet = t.nsecsElapsed() / 1e6 / Steps;
    double touched = 0;
    for (int i = 0; i < 20; ++i) {
        QFile f(agentFile); // another writer: same bytes, but no longer provably ours
        // Opening for reading and writing keeps the content, and setFileTime needs an open file.
        // The time is set 1 second back in the first round and 20 in the last, so it differs from
        // the one left by our own last write.
        if (!f.open(QIODevice::ReadWrite) ||
            !f.setFileTime(QDateTime::currentDateTime().addSecs(-i - 1), QFileDevice::FileModificationTime))
            qFatal("cannot touch the file");
        f.close();
        // The clock starts after the touch, so only the step itself is measured.
        t.restart();
        // Counts on from the first loop, with records 10200 to 10219, so no group name is used
        // twice.
        step(Steps + i);
        touched += t.nsecsElapsed() / 1e6;
    }
    std::printf("agent step (rewrite a record, sync, re-read), %d records: %.2f ms when the file is ours, "
                "%.2f ms after another writer\n",
                Groups, quiet, touched / 20);
    return 0;
}
