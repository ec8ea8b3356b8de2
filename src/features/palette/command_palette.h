#pragma once

#include "shell/overlay_host.h"
#include "shell/shell_services.h"

#include <QAbstractScrollArea>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <vector>

class QLineEdit;

namespace brisklane {

// One row of the command palette. `haystack` is what the query is matched against: title, subtitle and
// section joined by blanks and lower-cased once, so that filtering does not lower-case every entry on every
// key.
struct PaletteEntry {
    QString title;
    QString subtitle;
    QString section; // "Hosts", "Snippets" or "Actions"
    QString icon;    // an icon name of the theme
    std::function<void(OverlayHost&)> action;
    QString haystack;
    int group = 0; // the section's place in the list, so that headers are found without comparing names
};

// The entries in their fixed order: two per host (terminal, then file browser), one per snippet, then the
// four actions.
std::vector<PaletteEntry> paletteEntries(const ShellServices& services);

// The positions of the entries that contain every blank-separated piece of `query` (case-insensitively), in
// list order; every position for an empty query. With `among`, only those positions are looked at: the
// matches of a query that the new one extends, since every entry that matches the longer query matches it.
std::vector<int> filterPalette(const std::vector<PaletteEntry>& entries, const QString& query,
                               const std::vector<int>* among = nullptr);

// The list under the search field: section headers and rows, painted for the visible part only, so that tens
// of thousands of entries filter and scroll without a widget per row. Moving the pointer over a row selects
// it, a click runs it.
class PaletteList : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit PaletteList(QWidget* parent = nullptr);

    void setRows(const std::vector<PaletteEntry>* entries, std::vector<int> rows);
    int count() const { return int(_rows.size()); }
    // The entry shown at `row`.
    int entryAt(int row) const { return _rows[size_t(row)]; }

    int selected() const { return _selected; }
    // Where `row` is drawn, in the viewport's coordinates.
    QRect rowRect(int row) const;
    // Clamps `row` to the list and scrolls it into view.
    void select(int row);

    QSize sizeHint() const override;

    static constexpr int maxHeight = 380;

Q_SIGNALS:
    void activated(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Placed {
        int top = 0;         // of the header when there is one, else of the row
        bool header = false; // a section header comes before the row
    };

    int _rowAt(int y) const;
    int _rowTop(int row) const {
        return _placed[size_t(row)].top + (_placed[size_t(row)].header ? headerHeight : 0);
    }
    int _contentHeight() const;
    void _updateScrollBar();

    static constexpr int padding = 6;
    static constexpr int rowHeight = 36;     // a row with a title only
    static constexpr int subtitleExtra = 16; // added for a subtitle line
    static constexpr int headerHeight = 30;
    static constexpr int emptyHeight = 66;

    const std::vector<PaletteEntry>* _entries = nullptr;
    std::vector<int> _rows;
    std::vector<Placed> _placed;
    int _selected = 0;
};

// The palette's card: the search field over the list. Up and Down move the selection, Enter runs it, Escape
// or a click outside closes the card. The entries are taken again whenever the store changes while it is
// open.
class CommandPalette : public OverlayCard {
    Q_OBJECT

public:
    explicit CommandPalette(const ShellServices& services, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return _search; }
    PaletteList* list() const { return _list; }

    QSize sizeHint() const override;

    // Closes the card, then runs the entry at `row` of the list in the shell's dialog context.
    void run(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _reload();
    void _filter(bool queryChanged);

    ShellServices _services;
    QLineEdit* _search = nullptr;
    PaletteList* _list = nullptr;
    std::vector<PaletteEntry> _entries;
    // The last query (lower-cased) and its matches, which a query that extends it narrows down.
    QString _lastQuery;
    std::vector<int> _lastRows;
};

// Shows the palette over the home shell and completes when it closes. Does nothing without the shell's dialog
// context or while a palette is already open.
QCoro::Task<void> openCommandPalette(ShellServices services);

// Makes the search pill, the "Search…" entry, Ctrl+K and Ctrl+Shift+P open the palette.
void installCommandPalette(const ShellServices& services);

} // namespace brisklane
