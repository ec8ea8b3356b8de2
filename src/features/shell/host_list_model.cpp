/*
 * Turns the store's hosts into a flat list of heading and host rows and keeps it current with few
 * signals. Each sync builds a complete new list through _entriesOf, matches it against the stored
 * rows from both ends by identity, then signals in three steps: changes in the common head,
 * replacement of the middle, changes in the common tail. The other methods only read _entries, so
 * a view sees either the old or the new state of a row.
 */
#include "shell/host_list_model.h"

#include "shell/host_list.h"

#include <algorithm>

namespace brisklane {

HostListModel::HostListModel(QObject* parent)
    : QAbstractListModel(parent) {}

void HostListModel::Entry::makeSearch() {
    if (kind == Kind::host)
        search = (title + QLatin1Char(' ') + address + QLatin1Char(' ') + group).toLower();
}

std::vector<HostListModel::Entry> HostListModel::_entriesOf(const std::vector<Host>& hosts) {
    // hostlist::filtered's order (group, then name), compared in place: this runs on every change of the
    // store.
    static const QString none;
    // The explicit reference return type avoids copying a string per comparison. It is also why
    // `none` is static: a host without a group needs an empty string that outlives the call.
    const auto groupOf = [](const Host* h) -> const QString& { return h->group ? *h->group : none; };
    std::vector<const Host*> sorted;
    sorted.reserve(hosts.size());
    for (const Host& host : hosts)
        sorted.push_back(&host);
    // Hosts with equal group and name keep the store's order, so rows with the same name do not
    // swap places between two syncs.
    std::stable_sort(sorted.begin(), sorted.end(), [&groupOf](const Host* a, const Host* b) {
        const QString& ga = groupOf(a);
        const QString& gb = groupOf(b);
        return ga != gb ? ga < gb : a->name < b->name;
    });
    std::vector<Entry> out;
    out.reserve(hosts.size() + 16);
    const QString* group = &none;
    for (const Host* host : sorted) {
        const QString& hostGroup = groupOf(host);
        // Groups "", "db", "db", "web" give host, heading, host, host, heading, host: a heading
        // appears only where the group changes to a non-empty one.
        if (hostGroup != *group && !hostGroup.isEmpty())
            out.push_back({.kind = Kind::heading, .title = hostGroup, .group = hostGroup});
        group = &hostGroup;
        out.push_back({.kind = Kind::host,
                       .hostId = host->id,
                       .title = host->name,
                       .group = hostGroup,
                       .username = host->username,
                       .address = host->host,
                       .port = host->port,
                       .ai = host->allowAi,
                       .aiReadOnly = host->aiReadOnly});
    }
    return out;
}

void HostListModel::sync(const std::vector<Host>& hosts) {
    std::vector<Entry> next = _entriesOf(hosts);
    const size_t oldSize = _entries.size();
    const size_t newSize = next.size();
    // The rows that stay where they are: a common head and a common tail.
    size_t head = 0;
    while (head < oldSize && head < newSize && _entries[head].sameRow(next[head]))
        ++head;
    size_t tail = 0;
    // Subtracting `head` keeps the two ends from overlapping, so no row is counted twice when one
    // list is the other with rows added or removed.
    while (tail < oldSize - head && tail < newSize - head &&
           _entries[oldSize - 1 - tail].sameRow(next[newSize - 1 - tail]))
        ++tail;

    // Rows kept in place whose text or marks changed, told in runs. `next` is indexed as the rows are
    // after the replacement below, which keeps both ends in place.
    const auto changedIn = [&](size_t from, size_t to) {
        size_t i = from;
        while (i < to) {
            if (_entries[i].sameLook(next[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < to && !_entries[end].sameLook(next[end])) {
                _entries[end] = std::move(next[end]);
                _entries[end].makeSearch();
                ++end;
            }
            Q_EMIT dataChanged(index(int(i)), index(int(end - 1)));
            i = end;
        }
    };
    changedIn(0, head);
    // The rows from the head's end to the tail's start are replaced.
    if (oldSize - tail > head) {
        // With old rows A B C D and new rows A X C D, head is 1 and tail is 2: row 1 is removed,
        // then row 1 is inserted. Qt's ranges include their last row, hence the -1, and _entries
        // may change only between the begin and end calls.
        beginRemoveRows({}, int(head), int(oldSize - tail - 1));
        _entries.erase(_entries.begin() + qsizetype(head), _entries.begin() + qsizetype(oldSize - tail));
        endRemoveRows();
    }
    if (newSize - tail > head) {
        for (size_t k = head; k < newSize - tail; ++k)
            next[k].makeSearch();
        beginInsertRows({}, int(head), int(newSize - tail - 1));
        _entries.insert(_entries.begin() + qsizetype(head),
                        std::make_move_iterator(next.begin() + qsizetype(head)),
                        std::make_move_iterator(next.begin() + qsizetype(newSize - tail)));
        endInsertRows();
    }
    // The tail can be compared only now, because its rows have just moved to the indexes they have
    // in `next`.
    changedIn(newSize - tail, newSize);
}

int HostListModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant HostListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_entries.size()))
        return {};
    const Entry& e = _entries[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.title;
    case kindRole:
        return int(e.kind);
    case hostIdRole:
        return e.hostId;
    case subtitleRole: {
        // As hostlist::subtitle words it: "user@address", then ":port" unless it is 22.
        QString text = e.username + QLatin1Char('@') + e.address;
        if (e.port != 22)
            text += QLatin1Char(':') + QString::number(e.port);
        return e.kind == Kind::host ? text : QString();
    }
    case groupRole:
        return e.group;
    case aiRole:
        return e.ai;
    case aiReadOnlyRole:
        return e.aiReadOnly;
    case searchRole:
        return e.search;
    default:
        return {};
    }
}

Qt::ItemFlags HostListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Headings are not rows to act on: the keyboard passes over them.
    return _entries[size_t(index.row())].kind == Kind::host ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                                            : Qt::NoItemFlags;
}

int HostListModel::rowOf(const QString& hostId) const {
    for (size_t i = 0; i < _entries.size(); ++i) {
        if (_entries[i].kind == Kind::host && _entries[i].hostId == hostId)
            return int(i);
    }
    return -1;
}

} // namespace brisklane
