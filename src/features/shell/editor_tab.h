#pragma once

#include <QWidget>

namespace brisklane {

// One tab of the tab strip, 140 to 240 wide: a folder (SFTP) or terminal icon, the title (13, one line,
// ellipsis) and a small close button shown on the active or hovered tab. The active tab has a 2-wide primary
// line on top and the base background; a hovered one the hover background. A click emits `selectRequested`;
// the close button or a middle click emits `closeRequested`; a right click `contextMenuRequested`. While the
// tab types into all its panes, its icon is the amber broadcast mark.
class EditorTab : public QWidget {
    Q_OBJECT

public:
    EditorTab(const QString& title, bool active, bool sftp, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setActive(bool active);
    void setSftp(bool sftp);
    void setBroadcast(bool broadcast);
    bool broadcast() const { return _broadcast; }
    QString title() const { return _title; }
    bool isActive() const { return _active; }
    bool closeButtonVisible() const;
    QRect closeButtonRect() const;

    QSize sizeHint() const override;

    static constexpr int minWidth = 140;
    static constexpr int maxWidth = 240;

Q_SIGNALS:
    void selectRequested();
    void closeRequested();
    void contextMenuRequested(QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString _title;
    bool _active = false;
    bool _sftp = false;
    bool _broadcast = false;
    bool _closeHovered = false;
};

} // namespace brisklane
