#include "mcp/approval_dialog.h"

#include "theme/icons.h"
#include "theme/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace brisklane {

namespace {

constexpr int summaryPadding = 10;

QPushButton* answerButton(const QString& text, const char* variant, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty("variant", QString::fromLatin1(variant));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The height the summary needs at the box's width, wrapped as the box wraps it.
int summaryHeight(const QString& text, const QFont& font, int width) {
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc.setDefaultTextOption(option);
    doc.setPlainText(text);
    doc.setTextWidth(width);
    return int(std::ceil(doc.size().height()));
}

// A summary longer than this is shown as its head and tail around a line saying how much is hidden: laying
// out megabytes of text would hold the window for seconds or minutes before any button could be pressed.
constexpr qsizetype shownHead = 3000;
constexpr qsizetype shownTail = 1000;
constexpr qsizetype shownLine = 1000;

} // namespace

QString ApprovalDialog::shortened(const QString& summary) {
    if (summary.size() <= shownHead + shownTail + 200)
        return summary;
    qsizetype tail = shownTail;
    if (summary.at(summary.size() - tail).isLowSurrogate())
        ++tail; // never split a character in two
    qsizetype head = shownHead;
    if (summary.at(head).isLowSurrogate())
        --head;
    return summary.left(head) +
           QStringLiteral("\n\n[... %1 characters hidden: \"Show all\" shows them ...]\n\n")
               .arg(QLocale::system().toString(summary.size() - head - tail)) +
           summary.right(tail);
}

ApprovalDialog::ApprovalDialog(const ApprovalRequest& request, QWidget* parent)
    : OverlayCard(parent) {
    const QString title = request.client + QStringLiteral(" wants to run ") + request.tool;
    setAccessibleName(title);
    setProperty("dialog", QStringLiteral("approval"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);

    _icon = new QLabel(this);
    _icon->setObjectName(QStringLiteral("ApprovalIcon"));
    _icon->setFixedSize(32, 32);
    column->addWidget(_icon, 0, Qt::AlignHCenter);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("DialogTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignHCenter);
    heading->setFont(Theme::font(20));
    column->addWidget(heading);

    auto* content = new QVBoxLayout();
    content->setSpacing(12);
    if (request.host) {
        auto* host = new QLabel(QStringLiteral("Host: ") + *request.host, this);
        host->setObjectName(QStringLiteral("ApprovalHost"));
        host->setTextFormat(Qt::PlainText);
        host->setFont(Theme::font(14, QFont::DemiBold));
        host->setFixedWidth(contentWidth);
        content->addWidget(host);
    }

    _summary = new QPlainTextEdit(this);
    _summary->setObjectName(QStringLiteral("ApprovalSummary"));
    _summary->setAccessibleName(QStringLiteral("Action"));
    _summary->setReadOnly(true);
    _summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _summary->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _summary->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _summary->setFont(Theme::monospaceFont(12));
    const QString shown = shortened(request.summary);
    _summary->setPlainText(shown);
    _summary->document()->setDocumentMargin(0);
    // The box hugs a short summary and stops at its limit; a longer one scrolls inside it. Room for the
    // scroll bar is kept so that wrapping does not change when it appears.
    const int textWidth = contentWidth - 2 * summaryPadding - 8;
    const int wanted = shown.size() == request.summary.size()
                           ? summaryHeight(shown, _summary->font(), textWidth) + 2 * summaryPadding + 2
                           : summaryMaxHeight;
    _summary->setFixedSize(contentWidth, std::min(wanted, summaryMaxHeight));
    content->addWidget(_summary);
    if (shown.size() != request.summary.size()) {
        // The whole text, only when asked for: the user chose to wait for its layout.
        auto* all = answerButton(
            QStringLiteral("Show all %1 characters").arg(QLocale::system().toString(request.summary.size())),
            "text", QStringLiteral("ShowAllButton"), this);
        connect(all, &QPushButton::clicked, this, [this, all, full = request.summary] {
            // The box lays out only the lines in view, but a line is laid out whole: very long lines are
            // shown in pieces of `shownLine` characters.
            QString pieces;
            pieces.reserve(full.size() + full.size() / shownLine + 1);
            qsizetype inLine = 0;
            for (const QChar c : full) {
                if (inLine == shownLine && c != QLatin1Char('\n') && !c.isLowSurrogate()) {
                    pieces += QLatin1Char('\n');
                    inLine = 0;
                }
                pieces += c;
                inLine = c == QLatin1Char('\n') ? 0 : inLine + 1;
            }
            _summary->setPlainText(pieces);
            all->hide();
        });
        content->addWidget(all, 0, Qt::AlignLeft);
    }

    auto* warning = new QLabel(
        QStringLiteral("Review carefully. AI output can be wrong or manipulated by content it read."), this);
    warning->setObjectName(QStringLiteral("ApprovalWarning"));
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setProperty("tone", QStringLiteral("muted"));
    warning->setFont(Theme::font(11));
    warning->setFixedWidth(contentWidth);
    content->addWidget(warning);
    column->addLayout(content);

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch();
    _deny = answerButton(QStringLiteral("Deny"), "text", QStringLiteral("DenyButton"), this);
    QPushButton* session =
        answerButton(QStringLiteral("Allow ") + request.tool + QStringLiteral(" on this host for session"),
                     "outlined", QStringLiteral("AllowSessionButton"), this);
    QPushButton* once =
        answerButton(QStringLiteral("Allow once"), "filled", QStringLiteral("AllowOnceButton"), this);
    row->addWidget(_deny);
    row->addWidget(session);
    row->addWidget(once);
    column->addLayout(row);

    connect(_deny, &QPushButton::clicked, this, [this] { finish(QStringLiteral("deny")); });
    connect(session, &QPushButton::clicked, this, [this] { finish(QStringLiteral("session")); });
    connect(once, &QPushButton::clicked, this, [this] { finish(QStringLiteral("once")); });

    // The card itself holds the focus: Enter or Space reach no button until the user moves to one.
    setInitialFocus(this);
    _restyle();
    connect(&Theme::instance(), &Theme::changed, this, &ApprovalDialog::_restyle);
}

ApprovalDecision ApprovalDialog::decisionOf(const std::optional<QString>& result) {
    if (result == QLatin1String("once"))
        return ApprovalDecision::once;
    if (result == QLatin1String("session"))
        return ApprovalDecision::session;
    return ApprovalDecision::deny;
}

void ApprovalDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    OverlayCard::keyPressEvent(event);
}

void ApprovalDialog::_restyle() {
    _icon->setPixmap(icons::pixmap(QStringLiteral("shield"), 32, Theme::primary(), devicePixelRatioF()));
    const QString box = Theme::selected().name(QColor::HexArgb);
    const QString text = Theme::onSurface().name(QColor::HexArgb);
    _summary->setStyleSheet(
        QStringLiteral("QPlainTextEdit#ApprovalSummary { background: ") + box + QStringLiteral("; color: ") +
        text + QStringLiteral("; font-family: \"") + _summary->font().family() +
        QStringLiteral("\"; border: none; border-radius: 6px; padding: 10px; font-size: 12px; }"
                       " QPlainTextEdit#ApprovalSummary:focus { border: none; padding: 10px; }"));
    _deny->setStyleSheet(QStringLiteral("QPushButton#DenyButton { color: ") +
                         Theme::error().name(QColor::HexArgb) + QStringLiteral("; }"));
}

} // namespace brisklane
