#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace brisklane {

// Asked on the first start on a desktop without an OS keychain: explains that none was found and offers to
// keep the vault key in an owner-only file in the data directory instead. `answered(true)` for the file,
// `answered(false)` to quit without storing anything.
class KeychainQuestion : public QWidget {
    Q_OBJECT

public:
    KeychainQuestion(const QString& dataDir, QWidget* parent = nullptr);

    QPushButton* useFileButton() const { return _useFile; }
    QPushButton* quitButton() const { return _quit; }

Q_SIGNALS:
    void answered(bool useFile);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _retint();

    QLabel* _icon;
    QPushButton* _useFile;
    QPushButton* _quit;
};

} // namespace brisklane
