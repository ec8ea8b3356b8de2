/*
 * Shows the stored settings as controls and writes each change the user makes back to the store. A
 * control's signal goes to _save, which hands a small change function to updateSettings as a user
 * task. When the store reports a change, _refresh copies its values into the controls, whether the
 * change began here or elsewhere. Showing a value must not count as choosing it, so _refresh
 * blocks the slider and combo box signals while it sets them. The constructor creates all the
 * controls before it connects the store and runs the first _refresh, which uses them.
 */
#include "settings/appearance_tab.h"

#include "settings/font_field.h"
#include "settings/switch_row.h"
#include "sftp/transfer_queue.h"
#include "shell/toggle_switch.h"
#include "shell/user_task.h"
#include "ssh/session_log.h"
#include "storage/app_store.h"
#include "terminal/terminal_view.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace brisklane {

// Must stay ascending: _refresh sorts its copy only when it adds a stored value that is missing
// here.
const QList<int> AppearanceTab::scrollbackChoices = {1000, 5000, 10000, 50000, 100000};

namespace {

// Indexed by segment position, so the icons follow the order of the System, Light and Dark labels.
// A further segment needs an icon here too, or _tintThemeIcons would read past the end.
const char* const themeIcons[] = {"brightness-auto", "sun", "moon"};
// Contains characters that are easily mixed up, such as 0 and O or 1, l and I, so the preview
// shows whether a font tells them apart.
const QString previewText = QStringLiteral("Preview: user@server:~$ ls -la  0O 1lI {}[]");

// Halves round away from zero: 13.4 gives 13 and 13.5 gives 14.
int roundedSize(double size) {
    return int(std::lround(size));
}

} // namespace

AppearanceTab::AppearanceTab(AppStore& store, OverlayHost* notices, std::function<bool(const QUrl&)> openUrl,
                             QWidget* parent)
    : SettingsPage(QStringLiteral("AppearanceTab"), notices, parent)
    , _appStore(store)
    , _openUrl(std::move(openUrl)) {
    addHeading(QStringLiteral("Theme"));
    _theme = new SegmentedControl({QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")},
                                  int(store.settings.themeMode), content());
    _theme->setObjectName(QStringLiteral("ThemeSelector"));
    _theme->setMaximumWidth(360);
    // The prefix gives "Light" or "Dark" a context when a screen reader reads the segment alone.
    for (QAbstractButton* segment : _theme->segments())
        segment->setAccessibleName(QStringLiteral("Theme: ") + segment->text());
    add(_theme);
    connect(_theme, &SegmentedControl::selected, this, [this](int index) {
        // Tinted here because the selector already shows the new mode when the store reports it,
        // and _refresh then finds no difference and skips the tinting.
        _tintThemeIcons();
        // The position is cast straight to ThemeMode, so the labels must keep the order of the
        // enum's values.
        const auto mode = ThemeMode(index);
        _save([mode](AppSettings& s) { s.themeMode = mode; });
    });

    addHeading(QStringLiteral("Interface font"));
    _uiFont = new FontField(QStringLiteral("UiFontField"), QStringLiteral("Interface font"),
                            QStringLiteral("Ubuntu (bundled) or any installed font"), false, content());
    add(_uiFont);
    // The field emits this for a finished name, not for every key, so half-typed names are not
    // stored.
    connect(_uiFont, &FontField::committed, this,
            [this](const QString& family) { _save([family](AppSettings& s) { s.uiFont = family; }); });

    addHeading(QStringLiteral("Terminal"));
    _terminalFont = new FontField(
        QStringLiteral("TerminalFontField"), QStringLiteral("Terminal font"),
        QStringLiteral("Installed monospace font, e.g. JetBrains Mono, Fira Code, Cascadia Mono"), true,
        content());
    add(_terminalFont);
    connect(_terminalFont, &FontField::committed, this,
            [this](const QString& family) { _save([family](AppSettings& s) { s.terminalFont = family; }); });

    auto* sizeRow = new QHBoxLayout();
    sizeRow->setSpacing(12);
    auto* sizeCaption = new QLabel(QStringLiteral("Font size"), content());
    sizeCaption->setFont(Theme::font(13));
    sizeRow->addWidget(sizeCaption);
    _size = new QSlider(Qt::Horizontal, content());
    _size->setObjectName(QStringLiteral("FontSizeSlider"));
    _size->setAccessibleName(QStringLiteral("Font size"));
    // Set before valueChanged is connected: a new slider stands at 0, and the range moves it to 9.
    // With the handler attached, that step would be taken for the user's choice and could
    // overwrite the stored size.
    _size->setRange(minFontSize, maxFontSize);
    _size->setSingleStep(1);
    _size->setPageStep(1);
    sizeCaption->setBuddy(_size);
    sizeRow->addWidget(_size, 1);
    _sizeLabel = new QLabel(content());
    _sizeLabel->setObjectName(QStringLiteral("FontSizeValue"));
    _sizeLabel->setFont(Theme::font(13));
    // Room for the widest value keeps the slider from changing length between "9 px" and "10 px".
    // The sample text has to follow maxFontSize.
    _sizeLabel->setMinimumWidth(_sizeLabel->fontMetrics().horizontalAdvance(QStringLiteral("28 px")) + 4);
    _sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(_sizeLabel);
    add(sizeRow);
    // Every step of the slider is stored at once, so open terminals follow while it moves.
    connect(_size, &QSlider::valueChanged, this, [this](int value) {
        _sizeLabel->setText(QString::number(value) + QStringLiteral(" px"));
        _size->setToolTip(QString::number(value));
        // Nothing is saved when the stored size already rounds to this step. With 13.4 stored, a
        // value of 13 leaves the fraction alone.
        if (value == roundedSize(_appStore.settings.terminalFontSize))
            return;
        _save([value](AppSettings& s) { s.terminalFontSize = value; });
    });

    _preview = new QLabel(previewText, content());
    _preview->setObjectName(QStringLiteral("FontPreview"));
    _preview->setTextFormat(Qt::PlainText);
    _preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    add(_preview);

    addHeading(QStringLiteral("Scrollback lines (new tabs)"));
    _scrollback = new QComboBox(content());
    _scrollback->setObjectName(QStringLiteral("ScrollbackChoice"));
    _scrollback->setAccessibleName(QStringLiteral("Scrollback lines (new tabs)"));
    _scrollback->setMinimumWidth(160);
    auto* scrollbackRow = new QHBoxLayout();
    scrollbackRow->addWidget(_scrollback);
    scrollbackRow->addStretch(1);
    add(scrollbackRow);
    // QComboBox emits activated only for a choice by the user, not for setCurrentIndex. The items
    // are filled in by _refresh, since they depend on the stored value.
    connect(_scrollback, &QComboBox::activated, this, [this](int index) {
        const int lines = _scrollback->itemData(index).toInt();
        _save([lines](AppSettings& s) { s.scrollbackLines = lines; });
    });

    addHeading(QStringLiteral("Sessions"));
    _autoReconnect = new SwitchRow(
        QStringLiteral("AutoReconnectSwitch"), QStringLiteral("Reconnect automatically"),
        QStringLiteral(
            "A terminal whose connection was lost tries again after 2, 4, 8, 16, then every 30 seconds"),
        content());
    add(_autoReconnect);
    connect(_autoReconnect, &SwitchRow::toggledByUser, this,
            [this](bool on) { _save([on](AppSettings& s) { s.autoReconnect = on; }); });
    _sessionLogs = new SwitchRow(QStringLiteral("SessionLogsSwitch"), QStringLiteral("Session logs"),
                                 QStringLiteral("Write every terminal's output to a file (a host can also "
                                                "ask for it alone in its editor)"),
                                 content());
    add(_sessionLogs);
    connect(_sessionLogs, &SwitchRow::toggledByUser, this,
            [this](bool on) { _save([on](AppSettings& s) { s.sessionLogs = on; }); });
    _sessionRecordings = new SwitchRow(
        QStringLiteral("SessionRecordingsSwitch"), QStringLiteral("Record sessions"),
        QStringLiteral("Record every terminal with its timing as a .cast file in the logs folder; open one "
                       "with \"Open recording…\" in the command palette"),
        content());
    add(_sessionRecordings);
    connect(_sessionRecordings, &SwitchRow::toggledByUser, this,
            [this](bool on) { _save([on](AppSettings& s) { s.sessionRecordings = on; }); });
    _openLogs = new QPushButton(QStringLiteral("Open logs folder"), content());
    _openLogs->setObjectName(QStringLiteral("OpenLogsButton"));
    _openLogs->setProperty("variant", QStringLiteral("outlined"));
    _openLogs->setIcon(icons::icon(QStringLiteral("folder-open"), Theme::primary()));
    auto* logsRow = new QHBoxLayout();
    logsRow->addWidget(_openLogs);
    logsRow->addStretch(1);
    add(logsRow);
    connect(_openLogs, &QPushButton::clicked, this, [this] {
        const QString folder = SessionLog::folder(_appStore.dir);
        // mkpath also succeeds when the folder exists, so each click sets the permissions again,
        // for the owner alone. If either step fails, the folder is not opened.
        if (!QDir().mkpath(folder) ||
            !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner)) {
            notice(QStringLiteral("Could not create the folder ") + QDir::toNativeSeparators(folder), true);
            return;
        }
        // An empty function is tested first, since calling it would throw; it ends in the same
        // notice as a failed opening.
        if (!_openUrl || !_openUrl(QUrl::fromLocalFile(folder)))
            notice(QStringLiteral("Could not open ") + QDir::toNativeSeparators(folder), true);
    });
    _restoreTabs = new SwitchRow(QStringLiteral("RestoreTabsSwitch"), QStringLiteral("Restore tabs at start"),
                                 QStringLiteral("Reopen the tabs, splits and hosts of the last session "
                                                "(not what the terminals showed)"),
                                 content());
    add(_restoreTabs);
    connect(_restoreTabs, &SwitchRow::toggledByUser, this,
            [this](bool on) { _save([on](AppSettings& s) { s.restoreTabs = on; }); });

    addHeading(QStringLiteral("Files moved at once (SFTP)"));
    _parallelTransfers = new QComboBox(content());
    _parallelTransfers->setObjectName(QStringLiteral("ParallelTransfersChoice"));
    _parallelTransfers->setAccessibleName(QStringLiteral("Files moved at once (SFTP)"));
    _parallelTransfers->setMinimumWidth(160);
    // This list is fixed, so unlike the scrollback choices it is filled once. Each item carries
    // its number as data, because index and number differ: 3 sits at index 2.
    for (int count = 1; count <= TransferQueue::maxLimit; ++count)
        _parallelTransfers->addItem(QString::number(count), count);
    auto* parallelRow = new QHBoxLayout();
    parallelRow->addWidget(_parallelTransfers);
    parallelRow->addStretch(1);
    add(parallelRow);
    connect(_parallelTransfers, &QComboBox::activated, this, [this](int index) {
        const int count = _parallelTransfers->itemData(index).toInt();
        _save([count](AppSettings& s) { s.sftpParallelTransfers = count; });
    });
    finish();

    connect(&store, &AppStore::changed, this, &AppearanceTab::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, &AppearanceTab::_tintThemeIcons);
    _refresh();
    // _refresh tints only when the mode differs from the selector, which was built with the stored
    // mode, so the first icons need this call.
    _tintThemeIcons();
}

// Also runs after this tab's own saves, so each step has to be harmless when the control already
// shows the stored value.
void AppearanceTab::_refresh() {
    const AppSettings& s = _appStore.settings;
    if (_theme->current() != int(s.themeMode)) {
        _theme->setCurrent(int(s.themeMode));
        _tintThemeIcons();
    }
    _uiFont->setValue(s.uiFont);
    _terminalFont->setValue(s.terminalFont);

    const int size = std::clamp(roundedSize(s.terminalFontSize), minFontSize, maxFontSize);
    {
        // Without the blocker a stored size outside the range would be overwritten just by being
        // shown: 40 is clamped to 28, and the handler would see that 28 differs from 40 and save
        // it.
        const QSignalBlocker quiet(_size);
        _size->setValue(size);
    }
    // The blocked slider does not update the label, so it is set here, from the size before
    // clamping. A stored 40 reads "40 px" while the slider rests at 28.
    _sizeLabel->setText(QString::number(roundedSize(s.terminalFontSize)) + QStringLiteral(" px"));
    _size->setToolTip(QString::number(size));
    // Uses the stored size unrounded and unclamped, so the preview can differ slightly from the
    // slider's whole number.
    _preview->setFont(TerminalView::fontFor(s.terminalFont, s.terminalFontSize));

    // A value from settings.json that is not one of the choices is shown as it is, in its place.
    QList<int> choices = scrollbackChoices;
    // With 20000 stored, the list becomes 1000, 5000, 10000, 20000, 50000, 100000. Only the local
    // copy grows, so the extra entry disappears at the first refresh after another value is
    // stored.
    if (!choices.contains(s.scrollbackLines)) {
        choices.append(s.scrollbackLines);
        std::sort(choices.begin(), choices.end());
    }
    // The numbers now in the box are compared with the wanted ones, so it is rebuilt only when
    // they differ. On the first run it is empty and gets filled.
    QList<int> shown;
    for (int i = 0; i < _scrollback->count(); ++i)
        shown.append(_scrollback->itemData(i).toInt());
    // Stays in force to the end of the function, covering clear and addItem, which move the
    // current index, as well as the final selection.
    const QSignalBlocker quiet(_scrollback);
    if (shown != choices) {
        _scrollback->clear();
        for (int lines : choices)
            _scrollback->addItem(QString::number(lines), lines);
    }
    // The search always finds an entry, because a missing value was added to the choices above.
    _scrollback->setCurrentIndex(_scrollback->findData(s.scrollbackLines));
    _autoReconnect->setValue(s.autoReconnect);
    _sessionLogs->setValue(s.sessionLogs);
    _sessionRecordings->setValue(s.sessionRecordings);
    _restoreTabs->setValue(s.restoreTabs);
    {
        const QSignalBlocker quietParallel(_parallelTransfers);
        // Clamping makes sure that findData finds an item; otherwise it would return -1 and leave
        // the box blank. A stored 0 is shown as 1, but the store keeps 0 until the user picks a
        // number.
        _parallelTransfers->setCurrentIndex(
            _parallelTransfers->findData(std::clamp(s.sftpParallelTransfers, 1, TransferQueue::maxLimit)));
    }
}

// The chosen segment takes the colour meant for content on the primary colour, the others take the
// primary colour itself. Both depend on the current theme, so this runs on a theme change as well
// as on a new choice.
void AppearanceTab::_tintThemeIcons() {
    const QList<QAbstractButton*> segments = _theme->segments();
    for (int i = 0; i < segments.size(); ++i) {
        const bool chosen = i == _theme->current();
        const QColor tint = chosen ? Theme::color(Theme::instance().current().onPrimary) : Theme::primary();
        segments[i]->setIcon(icons::icon(QString::fromLatin1(themeIcons[i]), tint));
    }
}

// The handlers capture their new value by copy, since the change function is moved into a task and
// may outlive the handler's own variables.
void AppearanceTab::_save(std::function<void(AppSettings&)> change) {
    startUserTask(updateSettings(_appStore, std::move(change)), QStringLiteral("Saving the setting"), this);
}

} // namespace brisklane
