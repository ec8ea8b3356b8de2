#pragma once

#include "update/update_service.h"

#include <QWidget>

#include <optional>

namespace brisklane {

class StatusItem;

// The status bar's update item: what the update service has found or fetched, and the action for it. Shows
// nothing while there is no newer version; updates in place whenever the service changes.
class UpdateItem : public QWidget {
    Q_OBJECT

public:
    explicit UpdateItem(UpdateService& updates, QWidget* parent = nullptr);

    // What the item shows for a state of the service: its text (empty: the item is hidden), whether it is in
    // the primary colour, its tooltip and whether a click does something.
    struct Look {
        QString text;
        bool primary = false;
        QString tooltip;
        bool clickable = false;
    };
    static Look lookFor(UpdateState state, const std::optional<QString>& version, double progress,
                        bool installedBuild);

    StatusItem* item() const { return _item; }

private:
    void _refresh();
    void _clicked();

    UpdateService& _updates;
    StatusItem* _item;
};

} // namespace brisklane
