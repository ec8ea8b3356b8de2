#pragma once

#include "settings/settings_page.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QUrl;

namespace brisklane {

class FontField;
class SegmentedControl;
class SwitchRow;

// The Appearance tab: theme, interface and terminal fonts, terminal font size with a preview line, the
// scrollback of new terminals, and the sessions' switches (reconnecting by themselves, session logs with
// "Open logs folder", restoring the tabs at start), and how many files an SFTP pane moves at once. Every
// control stores its setting at once; the controls show the store's values again after every save, so a
// change made elsewhere shows here too.
class AppearanceTab : public SettingsPage {
    Q_OBJECT

public:
    static constexpr int minFontSize = 9;
    static constexpr int maxFontSize = 28;
    static const QList<int> scrollbackChoices;

    // `openUrl` shows a folder in the desktop's file manager.
    AppearanceTab(AppStore& store, OverlayHost* notices, std::function<bool(const QUrl&)> openUrl,
                  QWidget* parent = nullptr);

    SegmentedControl* themeSelector() const { return _theme; }
    FontField* uiFont() const { return _uiFont; }
    FontField* terminalFont() const { return _terminalFont; }
    QSlider* fontSize() const { return _size; }
    QLabel* fontSizeLabel() const { return _sizeLabel; }
    QLabel* preview() const { return _preview; }
    QComboBox* scrollback() const { return _scrollback; }
    SwitchRow* autoReconnect() const { return _autoReconnect; }
    SwitchRow* sessionLogs() const { return _sessionLogs; }
    SwitchRow* sessionRecordings() const { return _sessionRecordings; }
    SwitchRow* restoreTabs() const { return _restoreTabs; }
    QPushButton* openLogsButton() const { return _openLogs; }
    // How many files an SFTP pane's transfer queue moves at once.
    QComboBox* parallelTransfers() const { return _parallelTransfers; }

private:
    void _refresh();
    void _tintThemeIcons();
    void _save(std::function<void(AppSettings&)> change);

    AppStore& _appStore;
    SegmentedControl* _theme;
    FontField* _uiFont;
    FontField* _terminalFont;
    QSlider* _size;
    QLabel* _sizeLabel;
    QLabel* _preview;
    QComboBox* _scrollback;
    SwitchRow* _autoReconnect;
    SwitchRow* _sessionLogs;
    SwitchRow* _sessionRecordings;
    SwitchRow* _restoreTabs;
    QPushButton* _openLogs;
    QComboBox* _parallelTransfers;
    std::function<bool(const QUrl&)> _openUrl;
};

} // namespace brisklane
