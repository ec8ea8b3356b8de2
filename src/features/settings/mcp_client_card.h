#pragma once

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace brisklane {

// One AI application in the MCP client section: its name, one sentence, the buttons that connect it, and
// the configuration text that can be shown and copied by hand. Actions that need the bridge program are
// disabled when it is missing; showing the configuration always works.
class McpClientCard : public QFrame {
    Q_OBJECT

public:
    struct Action {
        QString label;
        QString icon;
        bool primary = false; // filled when true, outlined otherwise
        bool needsBridge = true;
        std::function<void()> run;
    };
    struct Content {
        QString title;
        QString description;
        std::vector<Action> actions;
        std::optional<QString> config;
        QString configLabel;
        std::optional<QString> emptyNote;
    };

    // `copyConfig` is called with the configuration text when its copy button is pressed.
    McpClientCard(Content content, bool ready, std::function<void(const QString&)> copyConfig,
                  QWidget* parent = nullptr);

    // Replaces the configuration text (none shows the empty note); the expanded state is kept.
    void setConfig(std::optional<QString> config);
    const std::optional<QString>& config() const { return _content.config; }
    bool expanded() const { return _expanded; }

private:
    void _refresh();
    void _restyle();

    Content _content;
    bool _expanded = false;
    std::vector<std::pair<QPushButton*, QString>> _buttons; // with their icon names
    QPushButton* _toggle;
    QLabel* _emptyNote;
    QFrame* _configBox;
    QLabel* _configText;
    QPushButton* _copy;
};

} // namespace brisklane
