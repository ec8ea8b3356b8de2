#pragma once

#include <QWidget>

class QLabel;

namespace brisklane {

class ToggleSwitch;

// A setting that is on or off: its title and a subtitle (12, muted) on the left, a switch at the right end.
// `setValue` shows a state without emitting anything; a click on the switch emits `toggledByUser` with the
// state the user asked for, and the owner stores it (the shown state follows what was stored on the next
// `setValue`).
class SwitchRow : public QWidget {
    Q_OBJECT

public:
    SwitchRow(const QString& name, const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    void setValue(bool on);

    bool value() const;
    QString title() const;
    QString subtitle() const;
    ToggleSwitch* toggle() const { return _switch; }

Q_SIGNALS:
    void toggledByUser(bool on);

private:
    QLabel* _title;
    QLabel* _subtitle;
    ToggleSwitch* _switch;
};

} // namespace brisklane
