/*
 * Fills a table with the messages of one collection, read from the store by asynchronous fetch
 * jobs. A listing replaces the rows as a whole, while a change notice leads to a read-back of the
 * messages it names, which are then inserted, updated, moved or dropped one by one. Both kinds of
 * answer carry the generation they were asked under, and reload() raises it to make older answers
 * void. One test, belongsHere(), decides what is listed, and one ordering, before(), decides
 * where; upsert() relies on the rows being sorted that way already.
 */
#include "messagelistmodel.h"

#include "dovra/itemfetchjob.h"
#include "dovra/messageflags.h"
#include "dovra/monitor.h"
#include "letterkit/mailmessage.h"
#include "letterkit/snoozeattribute.h"
#include "missivoi18n.h"
#include "missivoicons.h"
#include "missivotime.h"

#include <QFont>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

using MissivoI18n::i18nc;

namespace {
// Listing and read-back must ask for the same things: fromItem() parses the payload for headers
// and text, and belongsHere() looks for the snooze attribute. With less in one of them, a message
// would change its look or its place depending on which job read it.
void fullScope(Dovra::ItemFetchScope &scope)
{
    scope.fetchFullPayload(true);
    scope.fetchAllAttributes(true);
}

// "Ann Smith <ann@example.org>" is listed as Ann Smith; an address alone as itself.
QString senderName(const QString &from)
{
    // The lazy group stops before a closing quote and the blanks in front of "<", so a quoted "Ann
    // Smith" gives the bare name as well. A name with a quote inside does not match, and the whole
    // text is shown.
    static const QRegularExpression named(QStringLiteral("^\\s*\"?([^\"<]*?)\"?\\s*<[^>]*>\\s*$"));
    const QRegularExpressionMatch match = named.match(from);
    return match.hasMatch() && !match.captured(1).isEmpty() ? match.captured(1) : from.trimmed();
}

} // namespace

MessageListModel::MessageListModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_monitor(new Dovra::Monitor(this))
{
    Letterkit::SnoozeAttribute::registerType();
    m_monitor->setMimeTypeMonitored(QString::fromLatin1(Dovra::MailMimeType));
    // The handlers read m_collection when a notice arrives, so they follow setCollection() without
    // being connected anew.
    connect(m_monitor, &Dovra::Monitor::itemAdded, this,
            [this](const Dovra::Item &item, const Dovra::Collection &collection) {
                if (collection.id() == m_collection || item.parentCollection().id() == m_collection) {
                    refresh({item.id()});
                }
            });
    // A listed message may have to go and an unlisted one may have to come in. When a snooze mark
    // is set, the row is found and the read-back removes it; when the mark is taken off, no row is
    // found but belongsHere() holds, and the read-back inserts it.
    connect(m_monitor, &Dovra::Monitor::itemChanged, this, [this](const Dovra::Item &item) {
        if (rowOf(item.id()) >= 0 || belongsHere(item)) {
            refresh({item.id()});
        }
    });
    // Nothing is left to read for these, so the rows go at once; ids that are not listed are
    // passed over.
    connect(m_monitor, &Dovra::Monitor::itemsRemoved, this, [this](const Dovra::Item::List &items) {
        for (const Dovra::Item &item : items) {
            removeId(item.id());
        }
    });
    const auto ids = [](const Dovra::Item::List &items) {
        QList<Dovra::Item::Id> list;
        for (const Dovra::Item &item : items) {
            list.append(item.id());
        }
        return list;
    };
    // Leaving and arriving need no separate code: the read-back shows the new parent collection,
    // and refreshDone() removes or inserts accordingly.
    connect(m_monitor, &Dovra::Monitor::itemsMoved, this,
            [this, ids](const Dovra::Item::List &items, const Dovra::Collection &source,
                        const Dovra::Collection &destination) {
                if (source.id() == m_collection || destination.id() == m_collection) {
                    refresh(ids(items));
                }
            });
    const auto linkChange = [this, ids](const Dovra::Item::List &items, const Dovra::Collection &collection) {
        if (collection.id() == m_collection) {
            refresh(ids(items));
        }
    };
    connect(m_monitor, &Dovra::Monitor::itemsLinked, this, linkChange);
    connect(m_monitor, &Dovra::Monitor::itemsUnlinked, this, linkChange);
}

MessageListModel::~MessageListModel() = default;

// The rows are emptied at once, so that messages of the previous collection are not shown under
// the new one while its listing is on the way. The new id must be set before reload(), which
// fetches by it.
void MessageListModel::setCollection(Dovra::Collection::Id id, bool isVirtual)
{
    m_collection = id;
    m_virtual = id >= 0 && isVirtual;
    beginResetModel();
    m_rows.clear();
    endResetModel();
    reload();
}

// The rows on show stay until the new listing arrives. For a virtual collection the choice is just
// kept for the next folder, since messages that come in through a link are not tested against it.
void MessageListModel::setShowSnoozed(bool show)
{
    if (show == m_showSnoozed) {
        return;
    }
    m_showSnoozed = show;
    if (!m_virtual) {
        reload();
    }
}

void MessageListModel::reload()
{
    // Raised before the check for "no collection", so that answers still under way for the
    // previous one are void in that case too.
    const quint64 generation = ++m_generation;
    if (m_collection < 0) {
        // The listing this cuts short returns early from listingDone() and would leave the flag
        // set.
        m_loading = false;
        return;
    }
    m_loading = true;
    auto *job = new Dovra::ItemFetchJob(Dovra::Collection(m_collection), this);
    fullScope(job->fetchScope());
    connect(job, &VJob::result, this, [this, generation](VJob *done) { listingDone(done, generation); });
}

void MessageListModel::listingDone(VJob *job, quint64 generation)
{
    // m_loading must stay untouched here. Two quick calls of reload() give generations 1 and 2;
    // the answer to 1 is dropped, and the model counts as loading until the answer to 2 is in.
    if (generation != m_generation) {
        return;
    }
    m_loading = false;
    if (job->error()) {
        Q_EMIT loadFailed(job->errorString());
        return;
    }
    QList<Message> rows;
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    for (const Dovra::Item &item : items) {
        if (belongsHere(item)) {
            rows.append(fromItem(item));
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const Message &a, const Message &b) { return before(a, b); });
    beginResetModel();
    m_rows = rows;
    endResetModel();
    Q_EMIT loaded();
}

// Reads the given messages again without raising the generation, so several read-backs can be
// under way and each still counts; a reload() in between voids them, as its listing covers the
// same messages.
void MessageListModel::refresh(const QList<Dovra::Item::Id> &ids)
{
    if (ids.isEmpty() || m_collection < 0) {
        return;
    }
    Dovra::Item::List items;
    for (const Dovra::Item::Id id : ids) {
        items.append(Dovra::Item(id));
    }
    auto *job = new Dovra::ItemFetchJob(items, this);
    fullScope(job->fetchScope());
    const quint64 generation = m_generation;
    connect(job, &VJob::result, this,
            [this, generation, ids](VJob *done) { refreshDone(done, generation, ids); });
}

// Sorts the ids asked for into three outcomes: found and belonging here, the message is inserted
// or updated; found but belonging elsewhere, its row goes; not found at all, its row goes too.
void MessageListModel::refreshDone(VJob *job, quint64 generation, const QList<Dovra::Item::Id> &ids)
{
    if (generation != m_generation) {
        return;
    }
    if (job->error()) {
        // A message the store cannot read now is left as listed; the next notice or listing
        // brings it in step.
        Q_EMIT loadFailed(job->errorString());
        return;
    }
    QSet<Dovra::Item::Id> found;
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    for (const Dovra::Item &item : items) {
        found.insert(item.id());
        if (belongsHere(item)) {
            upsert(fromItem(item));
        } else {
            removeId(item.id());
        }
    }
    for (const Dovra::Item::Id id : ids) {
        if (!found.contains(id)) {
            removeId(id); // gone from the store meanwhile
        }
    }
}

// A message is listed by its parent collection or by a link. The first case returns straight away,
// so the snooze rule holds for folders alone, and "Snoozed" can list the very messages their
// folders leave out.
bool MessageListModel::belongsHere(const Dovra::Item &item) const
{
    if (m_collection < 0) {
        return false;
    }
    if (item.parentCollection().id() == m_collection) {
        // Snoozed, a message is out of its folder until it comes back.
        return m_showSnoozed || !item.hasAttribute(Letterkit::SnoozeAttribute().type());
    }
    const Dovra::Collection::List links = item.virtualReferences();
    return std::any_of(links.cbegin(), links.cend(),
                       [this](const Dovra::Collection &c) { return c.id() == m_collection; });
}

// Two wake-up times that differ decide first in a virtual collection; otherwise the date does, and
// then the id. Since ids differ, two messages are never tied: of two dated 10:00 with ids 7 and 9,
// 9 stands above 7.
bool MessageListModel::before(const Message &a, const Message &b) const
{
    if (m_virtual && a.wakeUp != b.wakeUp) {
        // The soonest back first; a message without a wake-up time after those with one.
        if (!a.wakeUp.isValid() || !b.wakeUp.isValid()) {
            return a.wakeUp.isValid();
        }
        return a.wakeUp < b.wakeUp;
    }
    return a.date != b.date ? a.date > b.date : a.item.id() > b.item.id();
}

// Gives the first row the message goes before, or the end when there is none. With rows dated
// 12:00, 10:00 and 08:00, a message of 09:00 goes to position 2. The rows must be sorted and must
// not hold the message itself.
int MessageListModel::insertPosition(const Message &message) const
{
    const auto later = std::find_if(m_rows.cbegin(), m_rows.cend(),
                                    [&](const Message &row) { return before(message, row); });
    return int(later - m_rows.cbegin());
}

void MessageListModel::upsert(const Message &fresh)
{
    const int row = rowOf(fresh.item.id());
    Message message = fresh;
    // Without a Date header the date is when the store first showed the message here; a later
    // change of its flags must not move it to the top.
    if (row >= 0 && !message.dateFromHeader) {
        message.date = m_rows.at(row).date;
    }
    // In "Snoozed" a new wake-up time moves the message; elsewhere only a new date does.
    if (row >= 0 && m_rows.at(row).date == message.date &&
        (!m_virtual || m_rows.at(row).wakeUp == message.wakeUp)) {
        // Replacing the message in place keeps the selection and persistent indexes, which
        // removing and inserting the row would lose. The signal names no roles, so font, icon and
        // tooltip are read again along with the text.
        m_rows[row] = message;
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
        Q_EMIT messageUpdated(message.item.id());
        return;
    }
    // The old row has to go before the position is worked out, or the place found could be one too
    // far down. From here on, row just tells that the message was listed before.
    if (row >= 0) {
        removeId(message.item.id());
    }
    const int at = insertPosition(message);
    beginInsertRows(QModelIndex(), at, at);
    m_rows.insert(at, message);
    endInsertRows();
    if (row >= 0) {
        Q_EMIT messageUpdated(message.item.id());
    }
}

void MessageListModel::removeId(Dovra::Item::Id id)
{
    const int row = rowOf(id);
    if (row < 0) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

// Searches from the top, because the rows are ordered by time and not by id; -1 means not listed.
int MessageListModel::rowOf(Dovra::Item::Id id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).item.id() == id) {
            return row;
        }
    }
    return -1;
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // A table has no rows below its cells; without this test a view could take each cell for a
    // parent.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return QVariant();
    }
    const Message &message = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case SenderColumn:
            return senderName(message.sender);
        case SubjectColumn:
            return message.subject.isEmpty() ? i18nc("@item a message without a subject", "(no subject)")
                                             : message.subject;
        case DateColumn:
            return message.date.isValid()
                       ? MissivoTime::listText(QLocale(), message.date, QDateTime::currentDateTime())
                       : QString();
        // The column is there in plain folders too and stays empty for a message without a snooze
        // mark or a valid time.
        case BackAtColumn:
            return message.snoozed && message.wakeUp.isValid()
                       ? MissivoTime::listText(QLocale(), message.wakeUp, QDateTime::currentDateTime())
                       : QString();
        }
        break;
    case Qt::DecorationRole:
        // A snoozed message shown in its folder carries a clock, so that it is not taken for one
        // that is back.
        if (index.column() == SubjectColumn && message.snoozed && !m_virtual) {
            return MissivoIcons::snoozed();
        }
        break;
    case Qt::AccessibleTextRole:
        if (index.column() == SenderColumn || index.column() == SubjectColumn) {
            // What the eye takes from bold type and the clock, a screen reader says.
            QStringList parts{data(index, Qt::DisplayRole).toString()};
            // An unread, snoozed message without a time reads "Ann Smith, unread, snoozed".
            // Columns other than sender and subject give no such text, and Qt falls back on what
            // they display.
            if (message.unread) {
                parts << i18nc("@info accessible state of a message", "unread");
            }
            if (message.snoozed) {
                parts << (message.wakeUp.isValid()
                              ? i18nc("@info accessible state of a message", "snoozed until %1")
                                    .arg(
                                        QLocale().toString(message.wakeUp.toLocalTime(), QLocale::LongFormat))
                              : i18nc("@info accessible state of a message", "snoozed"));
            }
            return parts.join(i18nc("@info separator of a message's accessible states", ", "));
        }
        break;
    case Qt::ToolTipRole:
        // The column shows the name alone, so the address is found here.
        if (index.column() == SenderColumn) {
            return message.sender;
        }
        if (message.snoozed && message.wakeUp.isValid()) {
            return i18nc("@info:tooltip", "Snoozed until %1")
                .arg(QLocale().toString(message.wakeUp.toLocalTime(), QLocale::LongFormat));
        }
        break;
    case Qt::FontRole:
        if (message.unread) {
            QFont font;
            font.setBold(true);
            return font;
        }
        break;
    case ItemIdRole:
        return message.item.id();
    case UnreadRole:
        return message.unread;
    case SnoozedRole:
        return message.snoozed;
    case WakeUpRole:
        return message.wakeUp;
    }
    return QVariant();
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case SenderColumn:
        return i18nc("@title:column", "Sender");
    case SubjectColumn:
        return i18nc("@title:column", "Subject");
    case DateColumn:
        return i18nc("@title:column", "Date");
    case BackAtColumn:
        return i18nc("@title:column when a snoozed message comes back", "Back at");
    }
    return QVariant();
}

// What the mail itself says goes before the fields the store keeps, which fill in for a missing
// sender or subject.
MessageListModel::Message MessageListModel::fromItem(const Dovra::Item &item)
{
    Message message;
    message.item = item;
    const Letterkit::MailMessage mail = Letterkit::MailMessage::parse(item.payloadData());
    message.sender = mail.from().isEmpty() ? item.from() : mail.from();
    message.subject = mail.subject().isEmpty() ? item.subject() : mail.subject();
    message.date = mail.date();
    message.dateFromHeader = message.date.isValid();
    if (!message.dateFromHeader) {
        // When it reached the store, which no later change moves; a store of before arrival
        // times were kept has only the last change to go by.
        message.date = item.arrivalTime().isValid() ? item.arrivalTime() : item.modificationTime();
    }
    message.body = mail.text();
    message.bodyFromHtml = mail.textFromHtml();
    message.attachments = mail.attachments();
    message.unread = !item.hasFlag(Dovra::MessageFlags::Seen);
    // The mark and its time are taken separately: a message can be snoozed while wakeUp is
    // invalid, so users of the time must check it.
    message.snoozed = item.hasAttribute(Letterkit::SnoozeAttribute().type());
    if (const auto *mark = item.attribute<Letterkit::SnoozeAttribute>()) {
        message.wakeUp = mark->wakeUpDateTime();
    }
    return message;
}
