#pragma once

#include "mcp/approval_broker.h"
#include "shell/overlay_host.h"

class QPlainTextEdit;
class QPushButton;

namespace brisklane {

// The question of one approval request: "<client> wants to run <tool>", the host, the action exactly as it
// will run (selectable, scrolling inside a box of at most 320 high; a very long one shortened until "Show
// all" is pressed, so the prompt is up at once) and three answers. It ends with "deny",
// "once" or "session" from its buttons, or with none when Escape closes it; a click outside leaves it open.
// No button takes the initial focus, so a key pressed while typing elsewhere never answers it.
class ApprovalDialog : public OverlayCard {
    Q_OBJECT

public:
    static constexpr int contentWidth = 560;
    static constexpr int summaryMaxHeight = 320;

    explicit ApprovalDialog(const ApprovalRequest& request, QWidget* parent = nullptr);

    // What the summary box shows at first: the summary itself, or for a long one its head and tail around a
    // line that says how many characters are hidden (the "Show all" button shows them).
    static QString shortened(const QString& summary);

    // The decision of a finished dialog: none and unknown results count as deny.
    static ApprovalDecision decisionOf(const std::optional<QString>& result);

    void dismiss() override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _restyle();

    QPlainTextEdit* _summary;
    QPushButton* _deny;
    class QLabel* _icon;
};

} // namespace brisklane
