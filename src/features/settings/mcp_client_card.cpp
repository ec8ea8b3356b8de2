/*
 * Builds the widgets of one card once, from a Content value that the card keeps, and afterwards
 * only changes text, visibility, icons and colours. `_refresh` works out what is shown from the
 * optional configuration text, the optional empty note and the expanded flag, so the toggle button
 * and `setConfig` both change their state first and then call it. `_restyle` works out icon
 * colours and the style sheet from the current theme and runs again on each theme change. Both use
 * the child pointers without a check, so the constructor calls them only after the last child has
 * been made.
 */
#include "settings/mcp_client_card.h"

#include "settings/flow_layout.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

McpClientCard::McpClientCard(Content content, bool ready, std::function<void(const QString&)> copyConfig,
                             QWidget* parent)
    : QFrame(parent)
    , _content(std::move(content)) {
    setObjectName(QStringLiteral("McpClientCard"));
    // The title is also the key by which McpClientsSection::card finds a card, so two cards in one
    // section need different titles.
    setAccessibleName(_content.title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);

    auto* title = new QLabel(_content.title, this);
    title->setObjectName(QStringLiteral("CardTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(Theme::font(14, QFont::DemiBold));
    column->addWidget(title);
    auto* description = new QLabel(_content.description, this);
    description->setObjectName(QStringLiteral("CardDescription"));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setProperty("tone", QStringLiteral("muted"));
    description->setFont(Theme::font(12));
    column->addWidget(description);

    auto* actions = new QWidget(this);
    auto* flow = new FlowLayout(actions, 8);
    for (const Action& action : _content.actions) {
        auto* b = new QPushButton(action.label, actions);
        b->setObjectName(QStringLiteral("CardAction"));
        b->setProperty("variant", action.primary ? QStringLiteral("filled") : QStringLiteral("outlined"));
        b->setCursor(Qt::PointingHandCursor);
        b->setIconSize(QSize(16, 16));
        // With the bridge missing (`ready` false), an action with `needsBridge` true gives false
        // || false and is disabled, while one with `needsBridge` false stays usable. The state is
        // set only here, so a bridge that appears later has no effect on this card.
        b->setEnabled(ready || !action.needsBridge);
        // The connection holds its own copy of the callable, because `action` is a loop variable.
        // It is called without a test, so an Action needs a non-empty `run`.
        connect(b, &QPushButton::clicked, this, [run = action.run] { run(); });
        flow->addWidget(b);
        // The icon is not set here: `_restyle` walks this list, because the colour of each icon
        // depends on the theme and has to be redone when that changes.
        _buttons.emplace_back(b, action.icon);
    }
    _toggle = new QPushButton(actions);
    _toggle->setObjectName(QStringLiteral("ConfigToggle"));
    _toggle->setProperty("variant", QStringLiteral("text"));
    _toggle->setCursor(Qt::PointingHandCursor);
    connect(_toggle, &QPushButton::clicked, this, [this] {
        _expanded = !_expanded;
        _refresh();
    });
    flow->addWidget(_toggle);
    column->addSpacing(4);
    column->addWidget(actions);

    _emptyNote = new QLabel(_content.emptyNote.value_or(QString()), this);
    _emptyNote->setObjectName(QStringLiteral("CardEmptyNote"));
    _emptyNote->setTextFormat(Qt::PlainText);
    _emptyNote->setWordWrap(true);
    _emptyNote->setProperty("tone", QStringLiteral("muted"));
    _emptyNote->setFont(Theme::font(12));
    column->addWidget(_emptyNote);

    _configBox = new QFrame(this);
    _configBox->setObjectName(QStringLiteral("ConfigBox"));
    auto* boxColumn = new QVBoxLayout(_configBox);
    boxColumn->setContentsMargins(12, 6, 6, 12);
    boxColumn->setSpacing(4);
    auto* header = new QHBoxLayout();
    auto* label = new QLabel(_content.configLabel, _configBox);
    label->setObjectName(QStringLiteral("ConfigLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setProperty("tone", QStringLiteral("muted"));
    label->setFont(Theme::font(11));
    header->addWidget(label, 1);
    _copy = new QPushButton(_configBox);
    _copy->setObjectName(QStringLiteral("CopyConfig"));
    _copy->setProperty("variant", QStringLiteral("text"));
    _copy->setToolTip(QStringLiteral("Copy"));
    _copy->setAccessibleName(QStringLiteral("Copy"));
    _copy->setCursor(Qt::PointingHandCursor);
    _copy->setFixedSize(32, 32);
    _copy->setStyleSheet(QStringLiteral("QPushButton { padding: 0; min-height: 0; }"));
    // The text is read from `_content` at the click, not captured, so a configuration replaced
    // through `setConfig` is the one that gets copied.
    connect(_copy, &QPushButton::clicked, this, [this, copyConfig = std::move(copyConfig)] {
        if (_content.config)
            copyConfig(*_content.config);
    });
    header->addWidget(_copy);
    boxColumn->addLayout(header);
    _configText = new QLabel(_configBox);
    _configText->setObjectName(QStringLiteral("ConfigText"));
    _configText->setTextFormat(Qt::PlainText);
    _configText->setWordWrap(true);
    _configText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _configText->setFont(Theme::monospaceFont(11));
    boxColumn->addWidget(_configText);
    column->addWidget(_configBox);

    _restyle();
    connect(&Theme::instance(), &Theme::changed, this, &McpClientCard::_restyle);
    _refresh();
}

void McpClientCard::setConfig(std::optional<QString> config) {
    _content.config = std::move(config);
    _refresh();
}

// With a configuration the toggle shows and the box follows `_expanded`; without one both are
// hidden and the empty note appears, if the content has one. `_expanded` itself is left alone, so
// a box that was open opens again when a configuration returns.
void McpClientCard::_refresh() {
    const bool hasConfig = _content.config.has_value();
    _toggle->setVisible(hasConfig);
    _toggle->setText(_expanded ? QStringLiteral("Hide config") : QStringLiteral("Show config"));
    _emptyNote->setVisible(!hasConfig && _content.emptyNote.has_value());
    _configBox->setVisible(hasConfig && _expanded);
    _configText->setText(_content.config.value_or(QString()));
}

void McpClientCard::_restyle() {
    for (const auto& [button, icon] : _buttons) {
        const bool filled = button->property("variant") == QLatin1String("filled");
        // Disabled is tested first, so a filled button that cannot be used gets the faint colour
        // and not the one meant for text on the primary colour.
        const QColor color = !button->isEnabled() ? Theme::faint()
                             : filled             ? Theme::color(Theme::instance().current().onPrimary)
                                                  : Theme::primary();
        button->setIcon(icons::icon(icon, color));
    }
    _copy->setIcon(icons::icon(QStringLiteral("copy"), Theme::muted()));
    // Alpha 128 of 255 is about half opaque. The sheet needs the HexArgb form, #80 followed by the
    // colour, because plain name() leaves the alpha out.
    QColor box = Theme::selected();
    box.setAlpha(128);
    // The rules select by object name because QLabel is itself a QFrame: a bare QFrame selector
    // would draw the border around the labels in the card too.
    setStyleSheet(QStringLiteral("QFrame#McpClientCard { border: 1px solid ") + Theme::border().name() +
                  QStringLiteral("; border-radius: 10px; } QFrame#ConfigBox { background: ") +
                  box.name(QColor::HexArgb) + QStringLiteral("; border: none; border-radius: 8px; }") +
                  QStringLiteral(" QLabel#ConfigText { font-family: \"") + _configText->font().family() +
                  QStringLiteral("\"; font-size: 11px; }"));
}

} // namespace brisklane
