#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace brisklane {

// The host editor's section for the host's command rules: two lists of glob rules ("Run without asking" and
// "Always refuse"), each with a row per rule and its remove button, and a field with an "Add" button below.
// The widget only edits its own copies; the editor reads them back on Save.
class CommandRulesEditor : public QWidget {
    Q_OBJECT

public:
    CommandRulesEditor(const QStringList& allow, const QStringList& deny, QWidget* parent = nullptr);

    QStringList allowRules() const { return _allow.rules; }
    QStringList denyRules() const { return _deny.rules; }
    // Adds `rule` (trimmed; blank or already listed: nothing) to one list, as the Add button does.
    void addAllowRule(const QString& rule) { _add(_allow, rule); }
    void addDenyRule(const QString& rule) { _add(_deny, rule); }
    void removeAllowRule(int index) { _remove(_allow, index); }
    void removeDenyRule(int index) { _remove(_deny, index); }

private:
    struct List {
        QStringList rules;
        QVBoxLayout* rows = nullptr;
        QLineEdit* field = nullptr;
        QLabel* empty = nullptr;
        QString name; // object name prefix: "AllowRule" or "DenyRule"
    };
    void _build(List& list, const QString& title, const QString& hint, const QString& placeholder);
    void _add(List& list, const QString& rule);
    void _remove(List& list, int index);
    void _fill(List& list);

    QVBoxLayout* _column;
    List _allow;
    List _deny;
};

} // namespace brisklane
