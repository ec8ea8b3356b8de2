#pragma once

#include <QFrame>
#include <QList>

class QHBoxLayout;
class QLabel;

namespace brisklane {

// The 52-high head of a side panel: its title in upper case (12, semi-bold, spaced, faint), then the given
// tools at the right.
class PanelHeader : public QFrame {
    Q_OBJECT

public:
    PanelHeader(const QString& title, const QList<QWidget*>& tools, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;

private:
    QLabel* _title;
    QHBoxLayout* _row;
};

} // namespace brisklane
