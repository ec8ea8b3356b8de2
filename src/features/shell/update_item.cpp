/*
 * Turns the update service's state into one status item and its click action. A change of the
 * service or of the theme runs _refresh, which gets the whole appearance from lookFor and pushes
 * it into the item. A click runs _clicked, which asks the service for its state again. No copy of
 * the state is kept here, so display and action both follow the service.
 */
#include "shell/update_item.h"

#include "shell/status_item.h"
#include "shell/user_task.h"
#include "theme/theme.h"

#include <QCoroTask>
#include <QHBoxLayout>

#include <algorithm>
#include <cmath>

namespace brisklane {

UpdateItem::UpdateItem(UpdateService& updates, QWidget* parent)
    : QWidget(parent)
    , _updates(updates) {
    setObjectName(QStringLiteral("UpdateItem"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _item = new StatusItem(QStringLiteral("download"), this);
    row->addWidget(_item);
    connect(_item, &QAbstractButton::clicked, this, &UpdateItem::_clicked);
    connect(&_updates, &UpdateService::changed, this, &UpdateItem::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, &UpdateItem::_refresh);
    _refresh();
}

// Depends on its arguments alone, so it can be called without a service. A missing version leaves
// its place in the text empty.
UpdateItem::Look UpdateItem::lookFor(UpdateState state, const std::optional<QString>& version,
                                     double progress, bool installedBuild) {
    const QString v = version.value_or(QString());
    switch (state) {
    case UpdateState::none:
        return {};
    case UpdateState::available:
        if (installedBuild)
            return {QStringLiteral("Update ") + v + QStringLiteral(" available"), true, {}, true};
        return {QStringLiteral("Update to ") + v, true, {}, true};
    case UpdateState::downloading:
        // Clamping keeps the percentage within 0 to 100: 0.456 shows as 46%, and 1.3 as 100%.
        return {QStringLiteral("Downloading ") + v + QStringLiteral("  ") +
                    QString::number(std::lround(std::clamp(progress, 0.0, 1.0) * 100)) + QLatin1Char('%'),
                false,
                {},
                false};
    case UpdateState::ready:
        return {
            QStringLiteral("Restart to update"), true,
            QStringLiteral("Brisklane ") + v +
                QStringLiteral(" is ready. It installs when you close the app,\nor click to restart now."),
            true};
    }
    return {};
}

void UpdateItem::_refresh() {
    const Look look =
        lookFor(_updates.state(), _updates.version(), _updates.progress(), _updates.isInstalledBuild());
    // Empty text, as for UpdateState::none, hides the whole widget.
    setVisible(!look.text.isEmpty());
    // The primary colour is looked up here and passed on as a value, so a theme change has to run
    // this method again.
    _item->setContent(look.text, look.primary ? std::optional<QColor>(Theme::primary()) : std::nullopt);
    _item->setToolTip(look.tooltip);
    _item->setClickable(look.clickable);
}

void UpdateItem::_clicked() {
    switch (_updates.state()) {
    case UpdateState::available:
        // An installed build goes through the service's own check, any other build through
        // openDownload. A click handler cannot await the task, so startUserTask takes it over and
        // reports a failure in this window.
        if (_updates.isInstalledBuild())
            startUserTask(_updates.check(), QStringLiteral("Checking for updates"),
                          this); // reports through its state
        else
            _updates.openDownload();
        break;
    case UpdateState::ready:
        startUserTask(_updates.restartNow(), QStringLiteral("Restarting to update"), this);
        break;
    case UpdateState::none:
    case UpdateState::downloading:
        break;
    }
}

} // namespace brisklane
