/*
 * Checks session recordings from both ends: what is written must be asciicast v2, and what is read
 * back must give the same screen. checkCastFormat parses the raw lines without CastFile and
 * returns the joined output, while replayed feeds CastFile's events to a new emulator whose rows
 * can be compared with the live ones. One test records a shell on a real sshd, one drives
 * SessionRecording with a clock set by hand and a 400-byte limit, and one gives CastFile handmade
 * input. Both recording tests call sync before they read a file.
 */
#include "models/json.h"
#include "ssh/cast_file.h"
#include "ssh/session_recording.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "ssh_test_support.h"
#include "terminal/terminal_emulator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Two results are equal only when the engines have the same number of rows as well as the same
// text, so a replay that missed a resize shows up here too.
QStringList rowsOf(const TerminalEmulator& engine) {
    QStringList rows;
    for (int row = 0; row < engine.rows(); ++row)
        rows << QString::fromStdString(engine.rowText(row));
    return rows;
}

// The screen a recording ends on, played into an engine of its own.
QStringList replayed(const CastFile& cast) {
    // The engine starts at the header's size and takes resizes in their place among the output,
    // because the width at that moment decides where later text wraps. The explicit length in feed
    // keeps a NUL byte from ending a chunk early.
    TerminalEmulator engine(cast.columns, cast.rows, 1000);
    for (const CastFile::Event& event : cast.events) {
        if (event.resize)
            engine.resize(event.columns, event.rows);
        else
            engine.feed(std::string_view(event.output.constData(), std::size_t(event.output.size())));
    }
    return rowsOf(engine);
}

// Splitting "a\nb\n" gives "a", "b" and an empty piece after the last newline; empty pieces are
// dropped, so index 0 is the header and index 1 the first event. The check on the last byte
// catches a final line that was cut short, which the split alone would hide.
std::vector<QByteArray> linesOf(const QString& path) {
    std::vector<QByteArray> lines;
    const QByteArray bytes = readFile(path);
    for (const QByteArray& line : bytes.split('\n')) {
        if (!line.isEmpty())
            lines.push_back(line);
    }
    EXPECT_TRUE(bytes.endsWith('\n')) << "every line ends";
    return lines;
}

// Checks one file against the asciicast v2 format; gives its output events' text joined.
QByteArray checkCastFormat(const QString& path) {
    const std::vector<QByteArray> lines = linesOf(path);
    EXPECT_FALSE(lines.empty());
    // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so
    // this return is what keeps lines[0] in range.
    if (lines.empty())
        return {};
    const Json header = Json::parse(lines[0].toStdString()); // strict: invalid UTF-8 throws
    // The keys are compared in the order the file has them. The expected list is not alphabetical,
    // so this relies on Json keeping insertion order.
    std::vector<std::string> keys;
    for (auto it = header.begin(); it != header.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "width", "height", "timestamp", "env"}));
    EXPECT_EQ(header["version"], 2);
    EXPECT_TRUE(header["width"].is_number_integer() && header["width"] > 0);
    EXPECT_TRUE(header["height"].is_number_integer() && header["height"] > 0);
    EXPECT_TRUE(header["timestamp"].is_number_integer());
    EXPECT_EQ(header["env"], Json({{"TERM", "xterm-256color"}}));
    // Starting from 0 makes a negative first time fail as well. Equal times pass, since several
    // events may fall on the same instant.
    double last = 0;
    QByteArray output;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].left(80).toStdString());
        const Json event = Json::parse(lines[i].toStdString());
        EXPECT_TRUE(event.is_array() && event.size() == 3);
        EXPECT_TRUE(event[0].is_number() && event[1].is_string() && event[2].is_string());
        const double time = event[0].get<double>();
        EXPECT_GE(time, last) << "times never go back";
        last = time;
        const std::string type = event[1];
        const std::string data = event[2];
        // Output is joined in file order and resizes add nothing to it, so the caller can compare
        // the result with the bytes it sent.
        if (type == "o")
            output += QByteArray::fromStdString(data);
        else if (type == "r")
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+x\\d+$"))
                            .match(QString::fromStdString(data))
                            .hasMatch());
        else
            ADD_FAILURE() << "event type " << type;
    }
    return output;
}

} // namespace

class SessionRecordingTest : public SshTest {
protected:
    SshPool pool{store};
};

// A terminal recorded against a real sshd: its file is asciicast v2 and replays to the live screen, resizes,
// colours, multi-byte characters and cursor moves included.
TEST_F(SessionRecordingTest, ARecordedTerminalReplaysToTheLiveScreen) {
    Host host = sshd->host();
    host.name = QStringLiteral("rec");
    host.sessionRecording = true; // the setting stays off: the host asks for it alone
    const QString id = addHost(host);
    TerminalSession session(id, pool, store);
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }));
    // The recording begins at 80 by 24, as the header check below expects, so this resize has to
    // show up as an event and not in the header.
    session.resize(100, 30);
    // The remote printf turns the octal escapes into a three-byte and a four-byte character, so
    // the echoed command line shows just the escapes. seq prints 40 lines on a screen of 30 rows,
    // which makes it scroll before the cursor move places text.
    session.sendText(
        QStringLiteral("printf '\\033[1;32mgreen\\033[0m \\342\\202\\254 \\360\\237\\230\\200 end\\n'; "
                       "seq 1 40; printf '\\033[5;10Hplaced\\n'\r"));
    // The echoed command has a backslash after "placed", so "placed" followed by a real line end
    // can come only from the command's output. Waiting for it puts the next resize after all of
    // that output.
    ASSERT_TRUE(waitUntil([&] { return session.readTail(4000).contains(QStringLiteral("placed\r\n")); }));
    session.resize(90, 25);
    session.sendText(QStringLiteral("echo after-resize; exit\r"));
    // The shell has exited by then, so the live screen no longer changes while it is compared with
    // the replay.
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::closed; }));

    const QString path = session.recordingPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(dir.path()).filePath(QStringLiteral("logs")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".cast")));
    EXPECT_EQ(permissionBits(path), 0600);
    EXPECT_TRUE(session.logPath().isEmpty()) << "recording does not turn on the plain log";
    // This has to come before the first read of the file, so that the checks below see what was
    // recorded up to the end.
    LogFile::sync();

    const QByteArray output = checkCastFormat(path);
    EXPECT_TRUE(output.contains("\xE2\x82\xAC \xF0\x9F\x98\x80 end")) << "characters whole, as UTF-8";
    const std::vector<QByteArray> lines = linesOf(path);
    EXPECT_TRUE(lines[0].startsWith(R"({"version":2,"width":80,"height":24,)")) << lines[0].toStdString();
    const QByteArray all = readFile(path);
    // Sizes are written as columns by rows: resize(100, 30) becomes "100x30".
    EXPECT_TRUE(all.contains(R"(,"r","100x30"])") && all.contains(R"(,"r","90x25"])"));

    const CastFile cast = CastFile::read(path);
    EXPECT_TRUE(cast.problems.isEmpty()) << cast.problems.join(QLatin1Char('\n')).toStdString();
    const QStringList live = rowsOf(session.terminal());
    // The last resize leaves 25 rows, so the replay must have applied it for the lists to match.
    EXPECT_EQ(replayed(cast), live);
    EXPECT_TRUE(live.join(QLatin1Char('\n')).contains(QStringLiteral("after-resize")));
    EXPECT_EQ(session.columns(), 90);
}

// Characters split between chunks are written whole; a full file ends and the next one starts with its own
// header, at the size then, with times from 0, so that each file plays alone.
TEST(SessionRecordingFile, CharactersStayWholeAndRotatedFilesPlayAlone) {
    QTemporaryDir dir;
    const QDateTime start(QDate(2026, 12, 17), QTime(3, 4, 5));
    // The recording reads its time through the lambda, which refers to this variable: setting it
    // dates the events that follow, without any waiting.
    double now = 0;
    // With keepRotated at 3 there can be four files at the end, the current one and three older
    // ones.
    auto recording = SessionRecording::open(dir.path(), QStringLiteral("db"), start, 80, 24,
                                            {.maxBytes = 400, .keepRotated = 3}, [&now] { return now; });
    EXPECT_TRUE(recording->path().endsWith(QStringLiteral("/logs/db_2026-12-17_03-04-05.cast")));
    // The text ends after two bytes of a three-byte character. "a" can be written at once, with
    // time 0; the two bytes have to wait for the third.
    ASSERT_TRUE(recording->output("a\xE2\x82"));
    now = 1.5;
    // The third byte completes the character, which therefore carries the time 1.5. 0xFF can never
    // occur in UTF-8 and becomes the replacement character. The literal is split because "\xACb"
    // would be read as one longer hex escape.
    ASSERT_TRUE(recording->output("\xAC"
                                  "b\xFF"));
    ASSERT_TRUE(recording->resize(100, 40));
    ASSERT_TRUE(recording->resize(100, 40)); // no second event
    // What the files should hold, not what was passed in: the three bytes EF BF BD stand where
    // 0xFF was.
    QByteArray written = "a\xE2\x82\xAC"
                         "b\xEF\xBF\xBD";
    // A 60-byte chunk becomes a 78-byte line such as [2.500000,"o","0xx…"] with its newline, so
    // ten of them cannot fit into one 400-byte file. They are still few enough that no file has to
    // be dropped, which the comparison with everything written needs.
    for (int i = 0; i < 10; ++i) {
        now += 1;
        const QByteArray chunk = QByteArray::number(i) + QByteArray(59, 'x');
        written += chunk;
        ASSERT_TRUE(recording->output(chunk));
    }
    recording->sync();
    const QString path = recording->path();
    // A higher number means an older file, so this order, oldest first, makes the joined output
    // follow the order of writing.
    const QStringList files = {LogFile::rotatedPath(path, 3), LogFile::rotatedPath(path, 2),
                               LogFile::rotatedPath(path, 1), path};
    QByteArray played;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(QFile::exists(file));
        // The limit covers the whole file, header included.
        EXPECT_LE(QFileInfo(file).size(), 400);
        played += checkCastFormat(file);
    }
    EXPECT_FALSE(QFile::exists(LogFile::rotatedPath(path, 4)));
    EXPECT_EQ(played, written) << "nothing lost, nothing cut";
    const std::vector<QByteArray> first = linesOf(files[0]);
    EXPECT_EQ(first[1], R"([0.000000,"o","a"])");
    EXPECT_EQ(first[2], R"([1.500000,"o","€b�"])");
    EXPECT_EQ(first[3], R"([1.500000,"r","100x40"])");
    const std::vector<QByteArray> last = linesOf(path);
    const Json header = Json::parse(last[0].toStdString());
    EXPECT_EQ(header["width"], 100) << "a later file starts at the size then";
    EXPECT_EQ(header["height"], 40);
    // Event times count from 0 again in a later file, so its own timestamp has to say when it
    // began, which is after the start of the recording.
    EXPECT_GT(header["timestamp"].get<qint64>(), start.toSecsSinceEpoch());
    EXPECT_TRUE(last[1].startsWith("[0.000000,\"o\",")) << last[1].toStdString();
    EXPECT_EQ(permissionBits(path), 0600);
}

// Hostile and damaged recordings: a bad header refuses the file with a reason; a bad event line is left out
// and named, and the events around it still play.
TEST(CastFileReading, DamagedAndHostileFiles) {
    // Just version, width and height are given: reading does without the timestamp and env that
    // the writer adds.
    const QByteArray header = R"({"version":2,"width":20,"height":5})"
                              "\n";
    const struct {
        const char* name;
        QByteArray text;
        const char* error; // the whole file is refused with this, or "" when it reads
        std::vector<const char*> problems;
        std::size_t events;
    } cases[] = {
        {"valid",
         header + R"([0.5,"o","hi"])"
                  "\n"
                  R"([1,"r","30x6"])"
                  "\n"
                  R"([1.2,"i","x"])"
                  "\n"
                  R"([2,"m",""])",
         "",
         {},
         2},
        {"empty", "", "The recording is empty.", {}, 0},
        {"not json", "hello\n", "This is not an asciicast recording: line 1 is no header.", {}, 0},
        {"version 1",
         R"({"version":1,"width":80,"height":24,"stdout":[]})",
         "Only asciicast version 2 recordings can be played.",
         {},
         0},
        {"no width", R"({"version":2,"height":24})", "The recording's header has no valid \"width\".", {}, 0},
        {"huge size clamped",
         R"({"version":2,"width":99999999,"height":-0})",
         "The recording's header has no valid \"height\".",
         {},
         0},
        {"bad lines skipped",
         header + "[0.1,\"o\",\"a\"]\nnot "
                  "json\n[0.2,\"o\"]\n[\"0.3\",\"o\",\"b\"]\n[-1,\"o\",\"c\"]\n[0.05,\"o\",\"back\"]\n"
                  "[0.4,\"x\",\"d\"]\n[0.5,\"r\",\"wide\"]\n[0.6,\"r\",\"0x5\"]\n[0.7,\"o\",\"z\"]\n",
         "",
         {"Line 3: not JSON", "Line 4: not an event [time, type, data]",
          "Line 5: not an event [time, type, data]", "Line 6: the time is not a number of seconds",
          "Line 7: the time goes back", "Line 8: an unknown event type",
          "Line 9: a resize that is not WIDTHxHEIGHT", "Line 10: a resize that is not WIDTHxHEIGHT"},
         2},
        {"deep nesting",
         header + QByteArray(100000, '[') + "\n[1,\"o\",\"ok\"]\n",
         "",
         {"Line 2: not JSON"},
         1},
        {"line too long",
         header + "[1,\"o\",\"" + QByteArray(CastFile::maxLineBytes, 'x') + "\"]\n[2,\"o\",\"ok\"]\n",
         "",
         {"Line 2: longer than 1 MB"},
         1},
        {"invalid UTF-8 in data",
         header + "[1,\"o\",\"\xC3\"]\n[2,\"o\",\"ok\"]\n",
         "",
         {"Line 2: not JSON"},
         1},
        {"CRLF lines", header + "[1,\"o\",\"a\"]\r\n[2,\"o\",\"b\"]\r\n", "", {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // If this returns, the case must expect no error; if it throws, the message must be
            // the expected one. A good file that is refused fails too, as its message is then
            // compared with "".
            const CastFile cast = CastFile::parse(c.text);
            EXPECT_STREQ(c.error, "");
            QStringList expected;
            for (const char* problem : c.problems)
                expected << QString::fromUtf8(problem);
            EXPECT_EQ(cast.problems, expected);
            EXPECT_EQ(cast.skippedLines, int(expected.size()));
            EXPECT_EQ(cast.events.size(), c.events);
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
        }
    }
    // A size that is valid but too large is brought down to 1000 columns and 500 rows instead of
    // being refused.
    const CastFile clamped = CastFile::parse(R"({"version":2,"width":99999999,"height":100000})");
    EXPECT_EQ(clamped.columns, 1000);
    EXPECT_EQ(clamped.rows, 500);

    // A FIFO is not read; a file beyond the bound plays its start and says so.
    QTemporaryDir dir;
    // Nothing writes to this pipe, so opening it for reading in the usual way would wait for ever;
    // the read has to fail instead.
    const QString fifo = dir.filePath(QStringLiteral("pipe.cast"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_THROW(CastFile::read(fifo), Error);
    const QString big = dir.filePath(QStringLiteral("big.cast"));
    QByteArray text = header;
    const QByteArray event = "[1,\"o\",\"" + QByteArray(1000, 'y') + "\"]\n";
    // Ends with the first event that reaches past the bound, so the bound falls inside the text
    // and the reader has something to cut.
    while (text.size() <= CastFile::maxFileBytes)
        text += event;
    writeFile(big, text);
    const CastFile cut = CastFile::read(big);
    ASSERT_FALSE(cut.problems.isEmpty());
    EXPECT_EQ(cut.problems[0], QStringLiteral("The file is larger than 64 MB: only its first 64 MB play."));
    EXPECT_EQ(cut.problems.size(), 1) << "cut at a line end";
    // The division rounds down, so an event that does not fit completely is not counted. The
    // header takes 36 bytes and each event 1011.
    EXPECT_EQ(cut.events.size(), std::size_t((CastFile::maxFileBytes - header.size()) / event.size()));
}
