#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace brisklane {

class AppStore;
class TerminalSession;
struct Pane;

// What a pane shows until its real view exists (the terminal view, the SFTP browser): the host's name and the
// session's state, plainly. A click focuses the pane.
class PanePlaceholder : public QWidget {
    Q_OBJECT

public:
    PanePlaceholder(const Pane& pane, const AppStore& store, QWidget* parent = nullptr);

    void setFocused(bool focused);
    QString statusText() const;

Q_SIGNALS:
    void focusRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _refresh();

    QString _hostName;
    bool _sftp;
    QPointer<TerminalSession> _session;
    QLabel* _title;
    QLabel* _status;
    bool _focused = false;
};

} // namespace brisklane
