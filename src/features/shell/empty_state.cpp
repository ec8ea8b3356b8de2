/*
 * Builds a centred column of widgets once, then keeps only its hint and two buttons up to date.
 * Changes in the store or the controller both lead to _refresh, which reads the current state
 * afresh and takes nothing from the signal. The buttons run callbacks held in the controller's
 * screens, so what they open is decided elsewhere. The store and the controller are used by
 * reference and must outlive this widget.
 */
#include "shell/empty_state.h"

#include "shell/brand_mark.h"
#include "shell/key_cap.h"
#include "shell/shell_controller.h"
#include "storage/app_store.h"
#include "theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

EmptyState::EmptyState(const ShellServices& services, QWidget* parent)
    : QFrame(parent)
    , _services(services) {
    setObjectName(QStringLiteral("EmptyState"));
    setProperty("surface", QStringLiteral("base"));
    auto* column = new QVBoxLayout(this);
    // With no default spacing, the gaps in the column are exactly those added by hand between the
    // items.
    column->setSpacing(0);
    // This stretch and the equal one at the end share the spare height, which keeps the content in
    // the middle.
    column->addStretch(1);
    auto* mark = new BrandMark(64, this);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    auto* name = new QLabel(QStringLiteral("Brisklane"), this);
    name->setObjectName(QStringLiteral("EmptyTitle"));
    name->setFont(Theme::font(24, QFont::DemiBold));
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    _hint = new QLabel(this);
    _hint->setObjectName(QStringLiteral("EmptyHint"));
    _hint->setTextFormat(Qt::PlainText);
    _hint->setProperty("tone", QStringLiteral("muted"));
    _hint->setFont(Theme::font(13.5));
    column->addWidget(_hint, 0, Qt::AlignHCenter);
    column->addSpacing(22);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch(1);
    _newHost = new QPushButton(QStringLiteral("New host"), this);
    _newHost->setObjectName(QStringLiteral("EmptyNewHost"));
    _newHost->setProperty("variant", QStringLiteral("filled"));
    _sync = new QPushButton(QStringLiteral("Sync with phone"), this);
    _sync->setObjectName(QStringLiteral("EmptySync"));
    _sync->setProperty("variant", QStringLiteral("outlined"));
    buttons->addWidget(_newHost);
    buttons->addWidget(_sync);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addSpacing(28);

    auto* keys = new QHBoxLayout();
    keys->setSpacing(6);
    keys->addStretch(1);
    const std::pair<const char*, const char*> hints[] = {{"Ctrl Shift P", "Search"},
                                                         {"Ctrl Shift B", "Toggle panel"},
                                                         {"Ctrl Shift D", "Split right"},
                                                         {"Ctrl Tab", "Next tab"}};
    bool first = true;
    for (const auto& [cap, label] : hints) {
        // The extra 14 goes only between pairs, so a key cap stays visibly closer to its own label
        // than to the next pair.
        if (!first)
            keys->addSpacing(14);
        first = false;
        keys->addWidget(new KeyCap(QString::fromLatin1(cap), this));
        auto* text = new QLabel(QString::fromLatin1(label), this);
        text->setProperty("tone", QStringLiteral("muted"));
        text->setFont(Theme::font(12));
        keys->addWidget(text);
    }
    keys->addStretch(1);
    column->addLayout(keys);
    column->addStretch(1);

    ShellController& controller = services.controller;
    // The callback is looked up at click time, so one that is set or replaced after construction
    // is still used, and an empty one is skipped.
    connect(_newHost, &QPushButton::clicked, this, [&controller] {
        if (controller.screens.newHost)
            controller.screens.newHost();
    });
    connect(_sync, &QPushButton::clicked, this, [&controller] {
        if (controller.screens.sync)
            controller.screens.sync();
    });
    connect(&services.store, &AppStore::changed, this, &EmptyState::_refresh);
    connect(&controller, &ShellController::changed, this, &EmptyState::_refresh);
    // Sets the first hint and button states; it has to come after the label and both buttons
    // exist, since _refresh uses all three.
    _refresh();
}

QString EmptyState::hint() const {
    // Gives the text on display, as the last _refresh left it, without looking at the store again.
    return _hint->text();
}

void EmptyState::_refresh() {
    _hint->setText(_services.store.hosts.empty()
                       ? QStringLiteral("Add a host, or import your hosts from the phone app.")
                       : QStringLiteral("Pick a host in the sidebar to open a terminal."));
    // A button is enabled only while its callback is set. Setting a callback does not update the
    // button by itself: that waits for the next changed signal from the controller or the store.
    _newHost->setEnabled(bool(_services.controller.screens.newHost));
    _sync->setEnabled(bool(_services.controller.screens.sync));
}

} // namespace brisklane
