#pragma once

#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace brisklane {

class Spinner;

// Asks for the app PIN before the home shell exists. Each attempt checks the PIN; a wrong one empties the
// field and shows "Wrong PIN". From the fifth wrong PIN on, the screen waits 5 x attempts - 20 seconds before
// the next attempt (5 s, 10 s, 15 s, ...), field disabled and the wait shown. The count lives as long as the
// screen. A correct PIN emits `unlocked`.
class LockScreen : public QWidget {
    Q_OBJECT

public:
    struct Checks {
        // True when the PIN is the app PIN (AppPin::verify).
        std::function<QCoro::Task<bool>(QString pin)> verify;
        // Waits this long (a timer in the app; tests pass their own clock).
        std::function<QCoro::Task<void>(std::chrono::seconds)> wait;
    };

    explicit LockScreen(Checks checks, QWidget* parent = nullptr);

    // Seconds to wait after the `attempts`-th wrong PIN; zero up to the fourth.
    static int backoffSeconds(int attempts);

    int attempts() const { return _attempts; }
    bool busy() const { return _busy; }
    std::optional<QString> error() const { return _error; }
    QLineEdit* field() const { return _field; }
    QPushButton* unlockButton() const { return _unlock; }
    Spinner* spinner() const { return _spinner; }

Q_SIGNALS:
    void unlocked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> _attempt();
    void _setBusy(bool busy);
    void _setError(std::optional<QString> error);
    void _retint();

    Checks _checks;
    int _attempts = 0;
    bool _busy = false;
    std::optional<QString> _error;
    QLabel* _icon;
    QLineEdit* _field;
    QLabel* _errorLabel;
    QPushButton* _unlock;
    Spinner* _spinner;
};

} // namespace brisklane
