/*
 * Holds what the settings tabs share: a content widget in a scroll area, a column filled from top
 * to bottom, and the way to notices and to saving. The column's own spacing is zero; gaps are
 * added by hand, and _afterHeading carries from one call to the next whether the coming row needs
 * one. finish has to come last, as rows added after it would sit below the stretch.
 */
#include "settings/settings_page.h"

#include "shell/overlay_host.h"
#include "storage/app_store.h"
#include "theme/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace brisklane {

namespace {

constexpr int margin = 20;
// The column's top margin is 20 - 18 = 2, and the 18 that addHeading puts in brings the first
// heading to 20.
constexpr int headingAbove = 18;
constexpr int headingBelow = 6;
constexpr int rowSpacing = 8;

} // namespace

SettingsPage::SettingsPage(const QString& name, OverlayHost* notices, QWidget* parent)
    : QScrollArea(parent)
    , _content(new QWidget(this))
    , _column(new QVBoxLayout(_content))
    , _notices(notices) {
    setObjectName(name);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    _content->setObjectName(name + QStringLiteral("Content"));
    // The first heading's own space above lies inside the margin.
    _column->setContentsMargins(margin, margin - headingAbove, margin, margin);
    _column->setSpacing(0);
    setWidget(_content);
}

QLabel* SettingsPage::addHeading(const QString& text) {
    auto* heading = new QLabel(text, _content);
    heading->setObjectName(QStringLiteral("SettingsHeading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setFont(Theme::font(13, QFont::DemiBold));
    _column->addSpacing(headingAbove);
    _column->addWidget(heading);
    _column->addSpacing(headingBelow);
    _afterHeading = true;
    return heading;
}

QLabel* SettingsPage::addText(const QString& text, qreal pixelSize, const char* tone) {
    auto* label = new QLabel(text, _content);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::font(pixelSize));
    if (tone)
        label->setProperty("tone", QString::fromLatin1(tone));
    add(label);
    return label;
}

void SettingsPage::_spaceBefore() {
    if (!_afterHeading)
        _column->addSpacing(rowSpacing);
    _afterHeading = false;
}

void SettingsPage::add(QWidget* widget) {
    _spaceBefore();
    widget->setParent(_content);
    _column->addWidget(widget);
}

void SettingsPage::add(QLayout* layout) {
    _spaceBefore();
    _column->addLayout(layout);
}

void SettingsPage::finish() {
    _column->addStretch(1);
}

// The dialog's page stack hides the tabs not chosen, so a message that arrives after the user
// turned to another tab is dropped.
void SettingsPage::notice(const QString& text, bool error) {
    if (_notices && isVisible())
        _notices->showNotice(text, error);
}

// The page can be deleted while the save is awaited, so self is checked before notice touches any
// member; the result is false either way. Exceptions not derived from std::exception go on to the
// caller.
QCoro::Task<bool> SettingsPage::updateSettings(AppStore& store, std::function<void(AppSettings&)> change) {
    const QPointer<SettingsPage> self(this);
    try {
        co_await store.updateSettings(std::move(change));
        co_return true;
    } catch (const std::exception& e) {
        if (self)
            notice(QString::fromUtf8(e.what()), true);
    }
    co_return false;
}

} // namespace brisklane
