#include "shell/overlay_host.h"
#include "shell/toggle_switch.h"
#include "ssh/session_recording.h"
#include "ssh/terminal_session.h"
#include "support/test_support.h"
#include "terminal/recording_player.h"
#include "terminal/terminal_view.h"
#include "ui_world.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

using namespace brisklane;
using namespace brisklane::test;

namespace {

QStringList rowsOf(const TerminalSession& session) {
    QStringList rows;
    for (int row = 0; row < session.rows(); ++row)
        rows << session.rowText(row);
    return rows;
}

class RecordingPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { world.showFrame(); }

    RecordingPlayer* open(const QString& path) {
        auto* player = new RecordingPlayer(world.store, world.pool, path);
        world.frame.overlay().open(player);
        return player;
    }
    QString write(const char* name, const QByteArray& text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        writeFile(path, text);
        return path;
    }

    UiWorld world;
    QTemporaryDir dir;
};

} // namespace

// What the recorder wrote while a terminal showed it plays back to the same screen; seeking back replays from
// the start; the player follows the recorded resizes.
TEST_F(RecordingPlayerTest, PlaysARecordingToTheScreenTheTerminalShowed) {
    double now = 0;
    auto recording = SessionRecording::open(dir.path(), QStringLiteral("web"), QDateTime::currentDateTime(),
                                            40, 10, {}, [&now] { return now; });
    TerminalSession live(QString(), world.pool, world.store);
    live.resize(40, 10);
    const std::vector<std::pair<double, QByteArray>> chunks = {
        {0.0, "\x1B[1;34mfirst\x1B[0m line\r\n"},
        {0.2, "second \xE2\x82"},
        {0.2, "\xAC line\r\n"},
        {0.3, "\x1B[2J\x1B[H"},
        {0.4, "cleared, then third\r\n"},
    };
    for (const auto& [time, bytes] : chunks) {
        now = time;
        live.writeToEmulator(bytes);
        recording->output(bytes);
    }
    now = 0.5;
    live.resize(30, 8);
    recording->resize(30, 8);
    live.writeToEmulator("after the resize\r\n");
    recording->output("after the resize\r\n");
    const QString path = recording->path();
    recording.reset();
    LogFile::sync();

    RecordingPlayer* player = open(path);
    ASSERT_NE(player->screen(), nullptr) << player->problemText().toStdString();
    EXPECT_EQ(player->problemText(), QString());
    EXPECT_DOUBLE_EQ(player->duration(), 0.5);
    EXPECT_EQ(player->screen()->columns(), 40);

    player->seek(player->duration());
    EXPECT_EQ(rowsOf(*player->screen()), rowsOf(live));
    EXPECT_EQ(player->screen()->columns(), 30);
    EXPECT_EQ(player->view()->width(), 30 * player->view()->cellSize().width() + 2 * TerminalView::padding);

    // Back before the screen was cleared: the start is played again.
    player->seek(0.25);
    EXPECT_EQ(player->screen()->rowText(0), QStringLiteral("first line"));
    EXPECT_EQ(player->screen()->rowText(1), QStringLiteral("second € line"));
    EXPECT_EQ(player->screen()->columns(), 40);
    EXPECT_EQ(player->screen()->scrollbackLines(), 0);

    // Search seeks to where the text appeared, from the position on, then from the start again.
    EXPECT_TRUE(player->find(QStringLiteral("THIRD")));
    EXPECT_DOUBLE_EQ(player->position(), 0.4);
    EXPECT_EQ(player->screen()->rowText(0), QStringLiteral("cleared, then third"));
    EXPECT_TRUE(player->find(QStringLiteral("second")));
    EXPECT_DOUBLE_EQ(player->position(), 0.2);
    EXPECT_FALSE(player->find(QStringLiteral("nowhere")));

    // Playing at 4x runs to the end by the clock and stops there; Play at the end starts again.
    player->seek(0);
    player->findChild<SegmentedControl*>(QStringLiteral("PlayerSpeed"))->segments()[2]->click();
    EXPECT_EQ(player->speed(), 4);
    QTest::mouseClick(player->findChild<QAbstractButton*>(QStringLiteral("PlayButton")), Qt::LeftButton);
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return !player->isPlaying(); }));
    EXPECT_DOUBLE_EQ(player->position(), 0.5);
    EXPECT_EQ(rowsOf(*player->screen()), rowsOf(live));
    EXPECT_EQ(player->findChild<QSlider*>(QStringLiteral("PlayerSlider"))->value(), 500);
    EXPECT_EQ(player->findChild<QLabel*>(QStringLiteral("PlayerTime"))->text(),
              QStringLiteral("0:00 / 0:00"));
    player->play();
    EXPECT_LT(player->position(), 0.1);
    player->pause();
    EXPECT_FALSE(player->isPlaying());

    // The slider seeks.
    auto* slider = player->findChild<QSlider*>(QStringLiteral("PlayerSlider"));
    slider->setSliderDown(true);
    slider->setSliderPosition(450);
    slider->setSliderDown(false);
    EXPECT_DOUBLE_EQ(player->position(), 0.45);

    // Export writes a copy, replacing a file that is there.
    const QString copy = dir.filePath(QStringLiteral("copy.cast"));
    writeFile(copy, "old");
    EXPECT_EQ(player->exportTo(copy), QString());
    EXPECT_EQ(readFile(copy), readFile(path));
}

// A damaged file plays its valid events and says which lines it skipped; a file that is no recording says so
// and plays nothing.
TEST_F(RecordingPlayerTest, DamagedFilesSayWhatWasSkipped) {
    const QString damaged = write("damaged.cast", R"({"version":2,"width":20,"height":4})"
                                                  "\n[0.1,\"o\",\"kept \"]\n{oops\n[0.2,\"o\",\"too\"]\n");
    RecordingPlayer* player = open(damaged);
    ASSERT_NE(player->screen(), nullptr);
    EXPECT_EQ(player->problemText(),
              QStringLiteral(
                  "Some lines of this recording could not be played and were skipped:\nLine 3: not JSON"));
    EXPECT_TRUE(player->findChild<QLabel*>(QStringLiteral("PlayerProblems"))->isVisible());
    player->seek(player->duration());
    EXPECT_EQ(player->screen()->rowText(0), QStringLiteral("kept too"));
    player->finish(std::nullopt);

    const QString notCast = write("notes.cast", "just some text\n");
    RecordingPlayer* refused = open(notCast);
    EXPECT_EQ(refused->screen(), nullptr);
    EXPECT_EQ(refused->problemText(),
              QStringLiteral("This is not an asciicast recording: line 1 is no header."));
    refused->play(); // nothing to play, nothing breaks
    refused->seek(3);
    EXPECT_FALSE(refused->isPlaying());
}
