#pragma once

#include "models/host.h"

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace brisklane {

// The rows of a hosts list: the saved hosts sorted by group and name (hostlist::filtered's order), with a
// heading row before each named group. `sync` brings the rows up to date with the store's hosts by telling
// views only what changed: an edited host is one changed row, an added or removed host inserts or removes
// the rows between the first and the last that differ, and nothing is signalled when no row changed. Views
// therefore never rebuild every row on a save.
class HostListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        kindRole = Qt::UserRole + 1, // Kind
        hostIdRole,                  // empty for a heading
        subtitleRole,                // "user@address[:port]"
        groupRole,                   // the group (the heading's text)
        aiRole,                      // bool: AI access on
        aiReadOnlyRole,              // bool: AI access read-only
        searchRole,                  // lower-cased "name address group", what the filter looks in
    };
    enum class Kind { heading, host };

    explicit HostListModel(QObject* parent = nullptr);

    // Brings the rows up to date with `hosts`.
    void sync(const std::vector<Host>& hosts);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row of the host `hostId`, or -1.
    int rowOf(const QString& hostId) const;

private:
    // What a row shows, from the host's own fields (copies of shared strings, no text built), so that
    // comparing a store's hosts with the rows costs no allocation; the filter's search text is built only
    // for rows that are new or changed, the subtitle only when a row is painted.
    struct Entry {
        Kind kind = Kind::host;
        QString hostId;
        QString title; // the host's name, or the group for a heading
        QString group;
        QString username;
        QString address;
        int port = 22;
        bool ai = false;
        bool aiReadOnly = false;
        QString search;

        bool sameRow(const Entry& other) const {
            return kind == other.kind && hostId == other.hostId &&
                   (kind == Kind::host || group == other.group);
        }
        bool sameLook(const Entry& other) const {
            return title == other.title && group == other.group && username == other.username &&
                   address == other.address && port == other.port && ai == other.ai &&
                   aiReadOnly == other.aiReadOnly;
        }
        void makeSearch();
    };
    static std::vector<Entry> _entriesOf(const std::vector<Host>& hosts);

    std::vector<Entry> _entries;
};

} // namespace brisklane
