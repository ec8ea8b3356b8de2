#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>

class QLabel;
class QLayout;
class QVBoxLayout;

namespace brisklane {

class AppStore;
class OverlayHost;
struct AppSettings;

// One tab of the settings dialog: a scrolling column with 20 of margin on every side, made of section
// headings (13 semi-bold, 18 above and 6 below) and the rows under them. Subclasses add their rows in their
// constructors and call `finish`; they show their messages as notices in `notices`.
class SettingsPage : public QScrollArea {
    Q_OBJECT

public:
    SettingsPage(const QString& name, OverlayHost* notices, QWidget* parent = nullptr);

protected:
    QLabel* addHeading(const QString& text);
    // A line of plain text in `pixelSize` type, wrapped; `tone` is a label tone of the theme ("muted", ...).
    QLabel* addText(const QString& text, qreal pixelSize = 12, const char* tone = nullptr);
    // A row with 8 of space above it (none right under a heading).
    void add(QWidget* widget);
    void add(QLayout* layout);
    // Ends the column; what is left of the height stays empty below it.
    void finish();
    QWidget* content() const { return _content; }

    // A short message at the bottom of the window for four seconds; nothing once the page has left the
    // screen.
    void notice(const QString& text, bool error = false);
    // AppStore.updateSettings; a failed save is shown as a notice. True when the settings were saved.
    QCoro::Task<bool> updateSettings(AppStore& store, std::function<void(AppSettings&)> change);

private:
    void _spaceBefore();

    QWidget* _content;
    QVBoxLayout* _column;
    QPointer<OverlayHost> _notices;
    bool _afterHeading = true;
};

} // namespace brisklane
