#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

#include <optional>

class QLabel;

namespace brisklane {

// One row of a side panel: a leading widget, the title (13.5, one line) over the subtitle (11.5, muted unless
// coloured, at most two lines, monospace when asked; lines break between words, never at a hyphen inside
// one, so "->" and host names stay whole) and an optional detail line under it (11.5, wrapped over as many
// lines as it needs, for texts that must be read in full such as errors), then an optional trailing
// widget. The background shows
// the hover colour under the pointer. A click emits `clicked`; a secondary click emits `contextRequested`
// with the pointer's screen position, where panels open their context menu.
class PanelRow : public QWidget {
    Q_OBJECT

public:
    struct Content {
        QWidget* leading = nullptr;
        QString title;
        QString subtitle;
        std::optional<QColor> subtitleColor;
        QWidget* trailing = nullptr;
        bool monospace = false;
        QString detail;
        std::optional<QColor> detailColor;
    };

    explicit PanelRow(Content content, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QString title() const;
    QString subtitle() const;
    QString detail() const;
    QLabel* detailLabel() const { return _detail; }

Q_SIGNALS:
    void clicked();
    void contextRequested(QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _elide();

    QString _fullTitle;
    QLabel* _title;
    QLabel* _subtitle;
    QString _fullSubtitle;
    QLabel* _detail;
    QString _fullDetail;
    std::optional<QColor> _subtitleColor;
};

} // namespace brisklane
