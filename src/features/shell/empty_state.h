#pragma once

#include "shell/shell_services.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace brisklane {

// What the work area shows with no tab open: the brand mark, the name, a hint that depends on whether hosts
// exist, the "New host" and "Sync with phone" buttons, and a row of key hints.
class EmptyState : public QFrame {
    Q_OBJECT

public:
    explicit EmptyState(const ShellServices& services, QWidget* parent = nullptr);

    QString hint() const;

private:
    void _refresh();

    ShellServices _services;
    QLabel* _hint;
    QPushButton* _newHost;
    QPushButton* _sync;
};

} // namespace brisklane
