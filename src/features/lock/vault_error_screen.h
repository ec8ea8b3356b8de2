#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace brisklane {

// Shown instead of everything else when the vault exists but cannot be opened at start-up: the reason and
// a single way out, "Quit". Nothing behind it runs, so nothing can be saved over the vault.
class VaultErrorScreen : public QWidget {
    Q_OBJECT

public:
    VaultErrorScreen(const QString& message, const QString& dataDir, QWidget* parent = nullptr);

    QString message() const;
    QPushButton* quitButton() const { return _quit; }

Q_SIGNALS:
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _retint();

    QLabel* _icon;
    QLabel* _message;
    QPushButton* _quit;
};

} // namespace brisklane
