/*
 * Builds a searchable list of hosts, snippets and actions, and runs the chosen one.
 * `paletteEntries` turns the store into entries that each carry a closure; `CommandPalette` owns
 * them, `filterPalette` picks matching indices, and `PaletteList` draws those rows through a
 * borrowed pointer. The search field keeps the keyboard focus, and an event filter on it turns
 * arrow keys into selection moves. Enter or a click leads to `run`, which finishes the card before
 * calling the action. A store change rebuilds the entries and filters them again, since old
 * indices no longer apply.
 */
#include "palette/command_palette.h"

#include "shell/dialogs.h"
#include "shell/shell_controller.h"
#include "shell/snippet_send.h"
#include "shell/user_task.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "terminal/recording_player.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

#include <QAction>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace brisklane {

namespace {

constexpr int paletteWidth = 560;
constexpr qreal titleSize = 13.5;
constexpr qreal subtitleSize = 12;
constexpr int iconSize = 18;
// These numbers index `sections` in `entry`, so both must change together. Entries also have to be
// appended group by group, because the list draws a header wherever the group differs from the row
// before.
constexpr int hostsGroup = 0;
constexpr int snippetsGroup = 1;
constexpr int actionsGroup = 2;

// The palette on screen, so that a second Ctrl+K does not stack another one. It counts as closed from the
// moment it finishes, also when it goes away with its window.
QPointer<CommandPalette> shownPalette;

PaletteEntry entry(QString title, QString subtitle, int group, const char* icon,
                   std::function<void(OverlayHost&)> action) {
    static const char* const sections[] = {"Hosts", "Snippets", "Actions"};
    PaletteEntry e{std::move(title),
                   std::move(subtitle),
                   QString::fromLatin1(sections[group]),
                   QString::fromLatin1(icon),
                   std::move(action),
                   QString(),
                   group};
    // Built from the members, as the parameters have been moved from. Title "Web" with subtitle
    // "root@db" in group 0 gives "web root@db hosts", so typing a section's name finds all of its
    // entries.
    e.haystack = (e.title + QLatin1Char(' ') + e.subtitle + QLatin1Char(' ') + e.section).toLower();
    return e;
}

QFont titleFont() {
    return Theme::font(titleSize);
}

QFont subtitleFont() {
    return Theme::font(subtitleSize);
}

QFont headerFont() {
    QFont font = Theme::font(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return font;
}

} // namespace

// The closures hold plain pointers to the workspace, controller and store, which must therefore
// outlive the returned entries. Hosts and snippets are captured by value, because the store's own
// items may change while the palette is open.
std::vector<PaletteEntry> paletteEntries(const ShellServices& services) {
    std::vector<PaletteEntry> entries;
    const AppStore& store = services.store;
    // Two entries per host, one per snippet and five fixed actions: 10 hosts and 4 snippets make
    // 29.
    entries.reserve(store.hosts.size() * 2 + store.snippets.size() + 5);
    Workspace* workspace = &services.workspace;
    for (const Host& host : store.hosts) {
        QString address = host.username + QLatin1Char('@') + host.host;
        // The standard SSH port is left out; port 2222 is shown as "user@host:2222", which also
        // makes it searchable.
        if (host.port != 22)
            address += QLatin1Char(':') + QString::number(host.port);
        const QString id = host.id;
        entries.push_back(entry(host.name, address, hostsGroup, "server",
                                [workspace, id](OverlayHost&) { workspace->openTerminal(id); }));
        entries.push_back(entry(host.name + QStringLiteral(": SFTP"), QStringLiteral("Browse files"),
                                hostsGroup, "folder-open",
                                [workspace, id](OverlayHost&) { workspace->openSftp(id); }));
    }
    for (const Snippet& snippet : store.snippets) {
        entries.push_back(
            entry(snippet.name, snippet.command.section(QLatin1Char('\n'), 0, 0), snippetsGroup, "bolt",
                  [workspace, snippet](OverlayHost& host) {
                      // Checked before anything starts, so the user is not asked for values when
                      // there is no terminal to send to.
                      if (!workspace->focusedTerminal())
                          return;
                      // Runs on by itself while the values are asked.
                      startUserTask(sendSnippet(&host, snippet,
                                                [workspace] {
                                                    // Looked up at the time of the call instead of
                                                    // captured, since the focus may have moved or the
                                                    // terminal closed in the meantime. No terminal gives
                                                    // an empty list of targets.
                                                    TerminalSession* terminal = workspace->focusedTerminal();
                                                    return terminal ? std::vector<TerminalSession*>{terminal}
                                                                    : std::vector<TerminalSession*>{};
                                                }),
                                    QStringLiteral("Running the snippet"), &host);
                  }));
    }
    ShellController* controller = &services.controller;
    entries.push_back(entry(QStringLiteral("New host"), QStringLiteral("Add an SSH connection"), actionsGroup,
                            "plus", [controller](OverlayHost&) {
                                // The screen handlers are optional: with none installed, the entry
                                // closes the palette and does nothing more.
                                if (controller->screens.newHost)
                                    controller->screens.newHost();
                            }));
    entries.push_back(entry(QStringLiteral("Sync with phone"), QStringLiteral("Import hosts by QR code"),
                            actionsGroup, "qr-code", [controller](OverlayHost&) {
                                if (controller->screens.sync)
                                    controller->screens.sync();
                            }));
    entries.push_back(
        entry(QStringLiteral("Settings"), QString(), actionsGroup, "settings", [controller](OverlayHost&) {
            if (controller->screens.settings)
                controller->screens.settings(SettingsTab::appearance);
        }));
    entries.push_back(entry(QStringLiteral("MCP server settings"), QString(), actionsGroup, "hub",
                            [controller](OverlayHost&) {
                                if (controller->screens.settings)
                                    controller->screens.settings(SettingsTab::mcp);
                            }));
    AppStore* mutableStore = &services.store;
    entries.push_back(entry(QStringLiteral("Open recording…"),
                            QStringLiteral("Play a recorded terminal session"), actionsGroup, "play",
                            [mutableStore](OverlayHost& overlay) {
                                pickAndOpenRecording(overlay, *mutableStore, SshPool::instance());
                            }));
    return entries;
}

// Returns the indices of entries containing every word of the query, in any order and at any
// place. A blank query has no words and keeps everything. Indices stay in ascending order, which
// keeps each group together. With `among`, only those indices are tested.
std::vector<int> filterPalette(const std::vector<PaletteEntry>& entries, const QString& query,
                               const std::vector<int>* among) {
    // Skipping empty parts makes extra spaces harmless: "SF  web" becomes "sf" and "web", and
    // finds the entry "Web: SFTP".
    const QStringList pieces = query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto matches = [&pieces, &entries](int index) {
        const QString& haystack = entries[size_t(index)].haystack;
        for (const QString& piece : pieces) {
            if (!haystack.contains(piece))
                return false;
        }
        return true;
    };
    std::vector<int> rows;
    if (among) {
        for (int index : *among) {
            if (matches(index))
                rows.push_back(index);
        }
        return rows;
    }
    rows.reserve(entries.size());
    for (int index = 0; index < int(entries.size()); ++index) {
        if (matches(index))
            rows.push_back(index);
    }
    return rows;
}

PaletteList::PaletteList(QWidget* parent)
    : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("PaletteList"));
    setFrameShape(QFrame::NoFrame);
    // A click on a row must not take the focus from the search field, which receives the typing
    // and the arrow keys.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events arrive only while a button is held, and hovering would not
    // select a row.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Keeps the pointer to `entries` and does not copy them, so the vector must outlive its use here,
// and this must be called again whenever its contents change. Positions are computed once here,
// for painting, hit testing and scrolling.
void PaletteList::setRows(const std::vector<PaletteEntry>* entries, std::vector<int> rows) {
    _entries = entries;
    _rows = std::move(rows);
    _placed.clear();
    _placed.reserve(_rows.size());
    const int plain = rowHeight;
    int top = padding;
    int group = -1;
    for (int index : _rows) {
        const PaletteEntry& e = (*_entries)[size_t(index)];
        // The starting value -1 matches no group, so the first row gets a header. Rows of groups
        // 0, 0, 2 have headers on the first and third. The stored top is that of the header, where
        // there is one.
        const bool header = e.group != group;
        group = e.group;
        _placed.push_back({top, header});
        top += (header ? headerHeight : 0) + (e.subtitle.isEmpty() ? plain : plain + subtitleExtra);
    }
    // An index at or past the end moves to the last row.
    _selected = std::clamp(_selected, 0, std::max(0, count() - 1));
    _updateScrollBar();
    // The size hint depends on the rows, so the layout has to ask for it again.
    updateGeometry();
    viewport()->update();
}

int PaletteList::_contentHeight() const {
    if (_rows.empty())
        return emptyHeight;
    const int last = count() - 1;
    const bool subtitle = !(*_entries)[size_t(_rows.back())].subtitle.isEmpty();
    return _rowTop(last) + rowHeight + (subtitle ? subtitleExtra : 0) + padding;
}

QSize PaletteList::sizeHint() const {
    return {paletteWidth, std::min(_contentHeight(), maxHeight)};
}

void PaletteList::_updateScrollBar() {
    // Content 900 high in a viewport of 400 scrolls from 0 to 500; content that fits gives 0 to 0.
    // The range depends on both heights, hence the calls from `setRows` and `resizeEvent`.
    verticalScrollBar()->setRange(0, std::max(0, _contentHeight() - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(rowHeight);
}

void PaletteList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    _updateScrollBar();
}

// Out-of-range rows are clamped, so callers may pass the selection plus or minus one: Down on the
// last row stays there. Scrolls only as far as needed to show the row.
void PaletteList::select(int row) {
    if (_rows.empty()) {
        _selected = 0;
        return;
    }
    _selected = std::clamp(row, 0, count() - 1);
    const int bottom =
        _selected + 1 < count() ? _placed[size_t(_selected) + 1].top : _contentHeight() - padding;
    QScrollBar* bar = verticalScrollBar();
    // Keep the section header in view with the first row of its section.
    const int wanted = _placed[size_t(_selected)].top - (_selected == 0 ? padding : 0);
    // A row ending at 700 in a viewport of 400 scrolled to 200 moves the bar to 300. The first and
    // last rows include the outer padding, so selecting them reaches the very ends of the range.
    if (wanted < bar->value())
        bar->setValue(wanted);
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(bottom - viewport()->height() + (_selected == count() - 1 ? padding : 0));
    viewport()->update();
}

// The row without its header, in viewport coordinates: the scroll position is already subtracted.
QRect PaletteList::rowRect(int row) const {
    const int top = _rowTop(row);
    const int bottom = row + 1 < count() ? _placed[size_t(row) + 1].top : _contentHeight() - padding;
    return {padding, top - verticalScrollBar()->value(), viewport()->width() - 2 * padding, bottom - top};
}

// Takes `y` in content coordinates, so callers add the scroll position first. Gives -1 over a
// header or the padding. The binary search relies on `setRows` storing the tops in ascending
// order.
int PaletteList::_rowAt(int y) const {
    // The last row whose top is at or above `y`; then check that `y` is within the row, not its header.
    auto it = std::upper_bound(_placed.begin(), _placed.end(), y,
                               [](int value, const Placed& placed) { return value < placed.top; });
    if (it == _placed.begin())
        return -1;
    const int row = int(std::distance(_placed.begin(), it)) - 1;
    const int top = _rowTop(row);
    const int bottom = row + 1 < count() ? _placed[size_t(row) + 1].top : _contentHeight() - padding;
    return y >= top && y < bottom ? row : -1;
}

void PaletteList::mouseMoveEvent(QMouseEvent* event) {
    const int row = _rowAt(int(event->position().y()) + verticalScrollBar()->value());
    if (row >= 0 && row != _selected) {
        // Set directly rather than through `select`, which could scroll the list under the
        // pointer. Over a header or padding the selection stays as it was.
        _selected = row;
        viewport()->update();
    }
}

void PaletteList::mousePressEvent(QMouseEvent* event) {
    // Taken here, so that it does not reach the overlay behind the card, which would close it.
    event->accept();
}

void PaletteList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int row = _rowAt(int(event->position().y()) + verticalScrollBar()->value());
    if (row >= 0)
        Q_EMIT activated(row);
}

void PaletteList::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int width = viewport()->width();
    if (_rows.empty()) {
        painter.setPen(Theme::muted());
        painter.setFont(titleFont());
        painter.drawText(QRect(24, 24, width - 48, emptyHeight - 48), Qt::AlignCenter,
                         QStringLiteral("No matches"));
        return;
    }
    const int scroll = verticalScrollBar()->value();
    const int visibleTop = scroll;
    const int visibleBottom = scroll + viewport()->height();
    auto first = std::upper_bound(_placed.begin(), _placed.end(), visibleTop,
                                  [](int value, const Placed& placed) { return value < placed.top; });
    // The search finds the first row starting below the view's top edge; the one before it may
    // still be partly visible. With tops 6, 70 and 134 and a scroll of 100 it finds row 2, and
    // painting starts at row 1. The maximum covers a list scrolled to the top, where the result
    // would be -1.
    int row = std::max(0, int(std::distance(_placed.begin(), first)) - 1);

    const QFont title = titleFont();
    const QFont subtitle = subtitleFont();
    const QFont header = headerFont();
    const QFontMetrics titleMetrics(title);
    const QFontMetrics subtitleMetrics(subtitle);
    const QColor primary = Theme::primary();
    const QColor muted = Theme::muted();
    const QColor text = Theme::onSurface();
    for (; row < count() && _placed[size_t(row)].top < visibleBottom; ++row) {
        const PaletteEntry& e = (*_entries)[size_t(_rows[size_t(row)])];
        if (_placed[size_t(row)].header) {
            painter.setFont(header);
            painter.setPen(Theme::faint());
            const QRect box(padding + 10, _placed[size_t(row)].top - scroll + 10, width - 2 * padding - 20,
                            headerHeight - 14);
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, e.section.toUpper());
        }
        const int top = _rowTop(row) - scroll;
        const int height = e.subtitle.isEmpty() ? rowHeight : rowHeight + subtitleExtra;
        const QRect box(padding, top, width - 2 * padding, height);
        const bool selected = row == _selected;
        if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::selected());
            painter.drawRoundedRect(box, 8, 8);
        }
        const QRect inner = box.adjusted(10, 8, -10, -8);
        icons::paint(painter, QRect(inner.left(), box.top() + (height - iconSize) / 2, iconSize, iconSize),
                     e.icon, iconSize, selected ? primary : muted);
        const int textLeft = inner.left() + iconSize + 12;
        const int textWidth = inner.right() - textLeft;
        painter.setFont(title);
        painter.setPen(text);
        if (e.subtitle.isEmpty()) {
            painter.drawText(QRect(textLeft, inner.top(), textWidth, inner.height()),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             titleMetrics.elidedText(e.title, Qt::ElideRight, textWidth));
            continue;
        }
        const int titleHeight = titleMetrics.height();
        const int subtitleHeight = subtitleMetrics.height();
        // Centres the two lines as one block: in a row 56 high, lines of 18 and 16 start 11 below
        // its top.
        const int textTop = box.top() + (height - titleHeight - subtitleHeight) / 2;
        painter.drawText(QRect(textLeft, textTop, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(e.title, Qt::ElideRight, textWidth));
        painter.setFont(subtitle);
        painter.setPen(muted);
        painter.drawText(QRect(textLeft, textTop + titleHeight, textWidth, subtitleHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         subtitleMetrics.elidedText(e.subtitle, Qt::ElideRight, textWidth));
    }
}

CommandPalette::CommandPalette(const ShellServices& services, QWidget* parent)
    : OverlayCard(parent)
    , _services(services) {
    // Drawn like every overlay card (panel fill, border, radius 12), but high in the window.
    setVerticalAlignment(-0.6);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("PaletteSearch"));
    _search->setPlaceholderText(QStringLiteral("Search hosts, snippets and actions"));
    _search->setFont(Theme::font(15));
    _search->setFrame(false);
    _search->addAction(icons::icon(QStringLiteral("search"), Theme::muted()), QLineEdit::LeadingPosition);
    _search->setStyleSheet(QStringLiteral("QLineEdit#PaletteSearch { background: transparent; border: none; "
                                          "padding: 16px 12px 16px 8px; }"));
    // Lets `eventFilter` see key presses before the line edit handles them.
    _search->installEventFilter(this);
    column->addWidget(_search);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("PaletteDivider"));
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::border().name()));
    column->addWidget(divider);

    _list = new PaletteList(this);
    column->addWidget(_list);
    setInitialFocus(_search);

    connect(_search, &QLineEdit::textChanged, this, [this] { _filter(true); });
    connect(_list, &PaletteList::activated, this, &CommandPalette::run);
    connect(&_services.store, &AppStore::changed, this, &CommandPalette::_reload);
    _reload();
}

QSize CommandPalette::sizeHint() const {
    // The width is fixed while the height follows the layout, so the card shrinks and grows with
    // the number of matches.
    return {paletteWidth, layout()->sizeHint().height()};
}

void CommandPalette::_reload() {
    _entries = paletteEntries(_services);
    // The cached rows are indices into the old entries and could now point elsewhere or past the
    // end. An empty last query makes `_filter` scan everything again.
    _lastQuery.clear();
    _lastRows.clear();
    _filter(false);
}

void CommandPalette::_filter(bool queryChanged) {
    const QString query = _search->text().toLower();
    // A longer query starting with the old one can only lose matches, so going from "we" to "web"
    // tests just the previous rows; deleting a letter scans all entries. A blank old query is
    // excluded, as after `_reload` the cached rows are empty although nothing has been filtered
    // out.
    const bool narrows = !_lastQuery.trimmed().isEmpty() && query.startsWith(_lastQuery);
    _lastRows = filterPalette(_entries, query, narrows ? &_lastRows : nullptr);
    _lastQuery = query;
    // Only typing returns to the first row; a store change keeps the row number, clamped by
    // `setRows`.
    if (queryChanged)
        _list->select(0);
    _list->setRows(&_entries, _lastRows);
    // Repeated once the new rows are in place, so the scrolling uses their positions and range.
    if (queryChanged)
        _list->select(0);
}

void CommandPalette::run(int row) {
    if (row < 0 || row >= _list->count())
        return;
    // A copy, and the controller is fetched now too, so that nothing is read from this card or its
    // entries once `finish` has been called.
    const std::function<void(OverlayHost&)> action = _entries[size_t(_list->entryAt(row))].action;
    ShellController& controller = _services.controller;
    finish(std::nullopt);
    // Asked for after finishing, so the action gets the place where dialogs open now; with none,
    // it is dropped.
    if (OverlayHost* host = controller.dialogContext())
        action(*host);
}

// Handled keys return true and never reach the line edit; other keys go on to it as ordinary
// typing. Enter is consumed even when nothing matches.
bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _search && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Down:
            _list->select(_list->selected() + 1);
            return true;
        case Qt::Key_Up:
            _list->select(_list->selected() - 1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (_list->count() > 0)
                run(_list->selected());
            return true;
        default:
            break;
        }
    }
    return OverlayCard::eventFilter(watched, event);
}

// `services` is taken by value because a coroutine keeps its own copy of such a parameter, while a
// reference could dangle after the first suspension.
QCoro::Task<void> openCommandPalette(ShellServices services) {
    OverlayHost* host = services.controller.dialogContext();
    // The pointer clears itself when the card is deleted; `isFinished` covers a card that has
    // finished but still exists.
    if (!host || (shownPalette && !shownPalette->isFinished()))
        co_return;
    auto* card = new CommandPalette(services);
    shownPalette = card;
    auto closing = openCard(*host, card);
    co_await std::move(closing);
}

void installCommandPalette(const ShellServices& services) {
    // The handler captures its own copy of `services` and asks for the dialog context at each
    // opening, since that can differ from one time to the next.
    services.controller.screens.palette = [services] {
        startUserTask(openCommandPalette(services), QStringLiteral("The command palette"),
                      services.controller.dialogContext());
    };
}

} // namespace brisklane
