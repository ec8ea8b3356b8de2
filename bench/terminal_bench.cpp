// Terminal model throughput without a network, in MB/s: our engine and, in the same run, libvterm's screen
// layer as the reference (with a scrollback ring like the one the app used to keep), on four kinds of host
// output. Then the memory a full scrollback of 10,000 lines x 200 columns takes.
//
// Then the view: the same streams through the session into a TerminalView on the offscreen platform, which
// paints at the refresh rate while the bytes come in (the event loop runs after every chunk, as it does when
// a channel delivers), against the engine alone; and, when a real sshd can run here (root), the time from a
// key press on the view to the frame that shows the shell's echo of it.
//
// Usage: terminal_bench [megabytes per run, default 16] [runs, default 5] [key presses, default 200]

#include "security/file_keychain.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "support/bench_peer.h"
#include "support/sshd_fixture.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_limits.h"
#include "terminal/terminal_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

using namespace brisklane;

namespace {

constexpr int columns = 80;
constexpr int rows = 24;
constexpr int scrollback = 10000;

// --- Streams
// ------------------------------------------------------------------------------------------------

// About `size` bytes made of whole pieces from `piece(i)`.
std::string build(std::size_t size, const std::function<std::string(int)>& piece) {
    std::string out;
    for (int i = 0; out.size() < size; ++i)
        out += piece(i);
    return out;
}

std::string shortLines(std::size_t size) {
    return build(size, [](int i) {
        return "src/core/ssh/file_" + std::to_string(i % 1000) + ".cpp:" + std::to_string(i % 977) +
               ": compiled in " + std::to_string(i % 97) + " ms\r\n";
    });
}

std::string longLines(std::size_t size) {
    std::string line;
    for (int i = 0; line.size() < 1000; ++i)
        line += "word" + std::to_string(i) + ' ';
    return build(size, [&](int) { return line + "\r\n"; });
}

std::string colourPerCharacter(std::size_t size, bool background) {
    return build(size, [&](int i) {
        std::string piece = "\x1B[3" + std::to_string(i % 8);
        if (background)
            piece += ";4" + std::to_string((i / 8) % 8);
        piece += 'm';
        piece += char('a' + i % 26);
        if (i % 70 == 69)
            piece += "\r\n";
        return piece;
    });
}

// A new 24-bit colour for every character, as `lolcat -t` prints: the look tables fill after 65,536.
std::string rainbow(std::size_t size) {
    return build(size, [](int i) {
        const unsigned colour = unsigned(i) * 2654435761u >> 8;
        std::string piece = "\x1B[38;2;" + std::to_string(colour >> 16 & 0xFF) + ";" +
                            std::to_string(colour >> 8 & 0xFF) + ";" + std::to_string(colour & 0xFF) + "m";
        piece += char('a' + i % 26);
        if (i % 70 == 69)
            piece += "\r\n";
        return piece;
    });
}

// 200 x 50 true-colour images of half blocks (foreground the upper pixel, background the lower), as an image
// previewer prints them, one after the other.
std::string halfBlockImages(std::size_t size) {
    return build(size, [](int image) {
        std::string out;
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 200; ++x) {
                const int upper = (image * 7919 + y * 2 * 200 + x) * 40503;
                const int lower = (image * 7919 + (y * 2 + 1) * 200 + x) * 40503;
                out += "\x1B[38;2;" + std::to_string(upper >> 16 & 0xFF) + ";" +
                       std::to_string(upper >> 8 & 0xFF) + ";" + std::to_string(upper & 0xFF) + ";48;2;" +
                       std::to_string(lower >> 16 & 0xFF) + ";" + std::to_string(lower >> 8 & 0xFF) + ";" +
                       std::to_string(lower & 0xFF) + "m\u2580";
            }
            out += "\x1B[0m\r\n";
        }
        return out;
    });
}

std::string tuiRedraws(std::size_t size) {
    // Full screens as a TUI (top, htop, an editor) paints them: each row addressed, a few coloured fields.
    return build(size, [](int frame) {
        std::string screen = "\x1B[H";
        for (int r = 1; r <= rows; ++r) {
            screen += "\x1B[" + std::to_string(r) + ";1H";
            screen += "\x1B[1;37;44m " + std::to_string(frame % 10000) + " \x1B[0m";
            screen += "\x1B[32m" + std::string(30, char('a' + (frame + r) % 26)) + "\x1B[0m ";
            screen +=
                "\x1B[38;5;" + std::to_string((frame + r) % 256) + "m" + std::string(30, 'x') + "\x1B[0m";
            screen += "\x1B[K";
        }
        return screen;
    });
}

// --- Models
// -------------------------------------------------------------------------------------------------

// libvterm's screen with the scrollback the app used to keep: a deque of cell vectors, capped.
class VtermModel {
public:
    VtermModel() {
        _vt = vterm_new(rows, columns);
        vterm_set_utf8(_vt, 1);
        _screen = vterm_obtain_screen(_vt);
        static const VTermScreenCallbacks callbacks = {
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &VtermModel::pushLine, nullptr,
        };
        vterm_screen_set_callbacks(_screen, &callbacks, this);
        vterm_screen_set_damage_merge(_screen, VTERM_DAMAGE_SCROLL);
        vterm_screen_enable_altscreen(_screen, 1);
        vterm_screen_reset(_screen, 1);
    }
    ~VtermModel() { vterm_free(_vt); }

    void feed(const char* bytes, std::size_t length) {
        vterm_input_write(_vt, bytes, length);
        vterm_screen_flush_damage(_screen);
    }

private:
    static int pushLine(int cols, const VTermScreenCell* cells, void* user) {
        auto& lines = static_cast<VtermModel*>(user)->_lines;
        if (lines.size() >= std::size_t(scrollback)) {
            std::vector<VTermScreenCell> line = std::move(lines.front());
            lines.pop_front();
            line.assign(cells, cells + cols);
            lines.push_back(std::move(line));
        } else {
            lines.emplace_back(cells, cells + cols);
        }
        return 1;
    }

    VTerm* _vt = nullptr;
    VTermScreen* _screen = nullptr;
    std::deque<std::vector<VTermScreenCell>> _lines;
};

constexpr std::size_t chunk = 64 * 1024;

template <typename Feed>
double megabytesPerSecond(const std::string& stream, Feed&& feed) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += chunk)
        feed(stream.data() + at, std::min(chunk, stream.size() - at));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(stream.size()) / 1e6 / seconds;
}

struct Figures {
    double median;
    double low;
    double high;
};

Figures summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// Bytes the allocator has handed out and not taken back.
std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

// Engine, session and view together: a shown TerminalView of 80 x 24 cells on a session fed `stream` in
// chunks, with the event loop run after each chunk so that frames are painted as they fall due.
struct ViewRun {
    double megabytesPerSecond;
    int frames;
};

ViewRun throughViewOnce(const std::string& stream, AppStore& store, SshPool& pool) {
    TerminalSession session(QStringLiteral("no-host"), pool, store);
    TerminalView view(session, store);
    view.resize(2 * TerminalView::padding + columns * view.cellSize().width(),
                2 * TerminalView::padding + rows * view.cellSize().height());
    view.show();
    QCoreApplication::processEvents();
    const int framesBefore = view.framesPainted();
    const double rate = megabytesPerSecond(stream, [&](const char* bytes, std::size_t n) {
        session.receiveOutput(QByteArray(bytes, qsizetype(n)));
        QCoreApplication::processEvents();
    });
    return {rate, view.framesPainted() - framesBefore};
}

// Key press to painted echo against a real sshd: each press types one character at the shell's prompt; the
// time runs until the view has painted the frame whose screen shows it. Gives the samples in milliseconds,
// and in `arrivals` the time until the echo reached the session (the network's share).
std::vector<double> keyToPaint(int presses, std::vector<double>* arrivals) {
    bench::BenchPeer peer;
    SshPool pool(peer.store);
    TerminalSession session(peer.host.id, pool, peer.store);
    TerminalView view(session, peer.store);
    view.resize(900, 500);
    view.show();
    view.activateWindow();
    view.setFocus();
    session.start();
    QElapsedTimer clock;
    clock.start();
    while (session.status() == TermStatus::connecting && clock.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (session.status() != TermStatus::connected)
        return {};
    session.sendText(QStringLiteral("PS1='$ '; export PS1\r"));
    QTest::qWait(500);

    std::vector<double> samples;
    for (int i = 0; i < presses; ++i) {
        if (i % 40 == 39) {
            QTest::keyClick(&view, Qt::Key_U, Qt::ControlModifier); // empty the prompt's line again
            QTest::qWait(50);
        }
        const QString before = session.rowText(session.cursorRow());
        bool shown = false;
        qint64 arrivedNs = -1;
        QElapsedTimer press;
        const QMetaObject::Connection watch = QObject::connect(&view, &TerminalView::painted, [&] {
            if (session.rowText(session.cursorRow()).size() > before.size())
                shown = true;
        });
        const QMetaObject::Connection arrival =
            QObject::connect(&session, &TerminalSession::screenChanged, [&] {
                if (arrivedNs < 0)
                    arrivedNs = press.nsecsElapsed();
            });
        press.start();
        QTest::keyClick(&view, Qt::Key(Qt::Key_A + (i % 26)), Qt::NoModifier, 0);
        while (!shown && press.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        const double ms = double(press.nsecsElapsed()) / 1e6;
        QObject::disconnect(watch);
        QObject::disconnect(arrival);
        if (shown) {
            samples.push_back(ms);
            if (arrivals)
                arrivals->push_back(double(arrivedNs) / 1e6);
        }
        QTest::qWait(20); // the next press comes after the frame interval, as a typist's would
    }
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::size_t megabytes = argc > 1 ? std::size_t(std::stoul(argv[1])) : 16;
    const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
    const int presses = argc > 3 ? std::max(1, std::stoi(argv[3])) : 200;
    const std::size_t size = megabytes * 1000 * 1000;

    struct Stream {
        const char* name;
        std::string bytes;
        double target;
        // Fed to a fresh engine before the timed run (not timed): distinct looks that fill the tables.
        const std::string* before = nullptr;
    };
    const std::string saturate = rainbow(4 * 1000 * 1000);
    const Stream streams[] = {
        {"short lines", shortLines(size), 150},
        {"long wrapped lines", longLines(size), 0},
        {"colour per char (fg)", colourPerCharacter(size, false), 60},
        {"colour per char (fg+bg)", colourPerCharacter(size, true), 60},
        {"TUI full-screen redraws", tuiRedraws(size), 0},
        {"rainbow (new RGB per char)", rainbow(size), -1},
        {"half-block images 200x50", halfBlockImages(size), -1},
        {"colour per char, full table", colourPerCharacter(size, true), -1, &saturate},
    };
    // Streams whose target is a share of the plain coloured stream's rate (-1 above): within 2x of it.
    double colouredRate = 0;

    // Scrollback memory first, while the allocator holds no freed memory from other runs: 10,000 lines of
    // `ls -l` at the widest screen and after narrowing it, then 10,000 lines of 200 columns, full of text,
    // plain and with a colour per character.
    {
        auto engine = std::make_unique<TerminalEmulator>(terminal_limits::maxColumns, 50, scrollback);
        for (int i = 0; i < scrollback + 50; ++i)
            engine->feed("-rw-r--r-- 1 user group " + std::to_string(1000 + i % 90000) +
                         " Dec 18 04:22 file_" + std::to_string(i) + ".txt\r\n");
        const double wide = double(engine->scrollbackMemoryBytes()) / 1e6;
        engine->resize(80, 24);
        std::printf(
            "scrollback %d lines of ls -l at %d columns: cells %.1f MB, after narrowing to 80: %.1f MB "
            "(target < 5)\n",
            engine->scrollbackSize(), terminal_limits::maxColumns, wide,
            double(engine->scrollbackMemoryBytes()) / 1e6);
    }
    for (const bool coloured : {false, true}) {
        const std::size_t before = heapInUse();
        auto engine = std::make_unique<TerminalEmulator>(200, 50, scrollback);
        std::string line;
        for (int c = 0; c < 200; ++c)
            line +=
                coloured ? "\x1B[3" + std::to_string(c % 8) + "m" + char('a' + c % 26) : std::string(1, 'x');
        for (int i = 0; i < scrollback + 50; ++i)
            engine->feed(line);
        const std::size_t after = heapInUse();
        std::printf("scrollback %d x 200 %s: %d lines kept, cells %.1f MB, heap grew %.1f MB (target < 20)\n",
                    scrollback, coloured ? "coloured" : "plain   ", engine->scrollbackSize(),
                    double(engine->scrollbackMemoryBytes()) / 1e6, double(after - before) / 1e6);
    }
    std::printf("libvterm cells for the same: %zu bytes each, %.1f MB\n", sizeof(VTermScreenCell),
                double(sizeof(VTermScreenCell)) * 200 * scrollback / 1e6);
    std::printf("%zu MB per run, %d runs, %dx%d, scrollback %d; MB/s median [min-max]\n", megabytes, runs,
                columns, rows, scrollback);
    for (const Stream& stream : streams) {
        std::vector<double> ours;
        std::vector<double> reference;
        for (int run = 0; run < runs; ++run) {
            TerminalEmulator engine(columns, rows, scrollback);
            if (stream.before)
                engine.feed(*stream.before);
            ours.push_back(megabytesPerSecond(stream.bytes, [&](const char* bytes, std::size_t n) {
                engine.feed(std::string_view(bytes, n));
            }));
            VtermModel vterm;
            reference.push_back(megabytesPerSecond(
                stream.bytes, [&](const char* bytes, std::size_t n) { vterm.feed(bytes, n); }));
        }
        const Figures a = summarise(ours);
        const Figures b = summarise(reference);
        std::printf("%-26s ours %7.1f [%6.1f-%6.1f]   libvterm %6.1f [%5.1f-%5.1f]   x%.1f", stream.name,
                    a.median, a.low, a.high, b.median, b.low, b.high, a.median / b.median);
        if (stream.target > 0)
            std::printf("   (target >= %.0f)", stream.target);
        if (stream.target < 0)
            std::printf("   (target >= %.1f, half of colour per char (fg+bg))", colouredRate / 2);
        std::printf("\n");
        if (&stream == &streams[3])
            colouredRate = a.median;
    }

    // Whole-screen sequences at the largest screen, each repeated through 64 KiB of input.
    {
        const std::pair<const char*, std::string> sequences[] = {
            {"ESC#8 (screen alignment)", "\x1B#8"},
            {"CSI 2J (erase display)", "\x1B[2J"},
            {"ESC#8 and CSI 2J in turn", "\x1B#8\x1B[2J"},
            {"CSI 2J in a new colour each", ""},
            {"CSI ?1049h / ?1049l", "\x1B[?1049h\x1B[?1049l"},
            {"ESC c (full reset)", "\x1B"
                                   "c"},
            {"CSI 500S (scroll up)", "\x1B[500S"},
            {"CSI 500L (insert lines)", "\x1B[500L"},
            {"DECSTBM 2;499 + CSI 500S", "\x1B[2;499r\x1B[500S"},
        };
        std::printf("whole-screen sequences at %dx%d, seconds per 64 KiB (target < 1):\n",
                    terminal_limits::maxColumns, terminal_limits::maxRows);
        for (const auto& [name, sequence] : sequences) {
            std::string stream;
            for (int i = 0; stream.size() < chunk; ++i)
                stream += sequence.empty() ? "\x1B[48;5;" + std::to_string(i % 256) + "m\x1B[2J" : sequence;
            stream.resize(chunk);
            TerminalEmulator engine(terminal_limits::maxColumns, terminal_limits::maxRows, scrollback);
            const auto start = std::chrono::steady_clock::now();
            engine.feed(stream);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("  %-28s %8.4f s\n", name, seconds);
        }
    }

    // The whole session path (per-stream UTF-8 split, engine, plain-text tail) on the short lines.
    {
        QTemporaryDir dir;
        FileKeychain keychain(dir.path());
        AppStore store(keychain, dir.path());
        SshPool pool(store);
        std::vector<double> session;
        for (int run = 0; run < runs; ++run) {
            TerminalSession terminal(QStringLiteral("no-host"), pool, store);
            session.push_back(megabytesPerSecond(streams[0].bytes, [&](const char* bytes, std::size_t n) {
                terminal.receiveOutput(QByteArray(bytes, qsizetype(n)));
            }));
        }
        const Figures s = summarise(session);
        std::printf("%-26s session (engine + tail) %7.1f [%6.1f-%6.1f]\n", "short lines", s.median, s.low,
                    s.high);

        // The same through the view, painting at the refresh rate, against the engine alone.
        std::printf(
            "engine + session + view (offscreen, %d ms frames), MB/s median [min-max], frames painted:\n",
            TerminalView::frameIntervalMs);
        for (const Stream& stream : streams) {
            std::vector<double> engineAlone;
            std::vector<double> sessionAlone;
            std::vector<double> withView;
            std::vector<double> frames;
            for (int run = 0; run < runs; ++run) {
                TerminalEmulator engine(columns, rows, scrollback);
                engineAlone.push_back(megabytesPerSecond(stream.bytes, [&](const char* bytes, std::size_t n) {
                    engine.feed(std::string_view(bytes, n));
                }));
                TerminalSession terminal(QStringLiteral("no-host"), pool, store);
                sessionAlone.push_back(
                    megabytesPerSecond(stream.bytes, [&](const char* bytes, std::size_t n) {
                        terminal.receiveOutput(QByteArray(bytes, qsizetype(n)));
                    }));
                const ViewRun viewRun = throughViewOnce(stream.bytes, store, pool);
                withView.push_back(viewRun.megabytesPerSecond);
                frames.push_back(viewRun.frames);
            }
            const Figures e = summarise(engineAlone);
            const Figures t = summarise(sessionAlone);
            const Figures v = summarise(withView);
            const Figures f = summarise(frames);
            std::printf("%-24s view %6.1f [%5.1f-%5.1f]  session %6.1f  engine %6.1f  view/engine x%.2f  "
                        "view/session x%.2f  frames %.0f",
                        stream.name, v.median, v.low, v.high, t.median, e.median, v.median / e.median,
                        v.median / t.median, f.median);
            if (&stream == &streams[0])
                std::printf("   (target >= 100)");
            std::printf("\n");
        }
    }

    if (const QString reason = test::SshdFixture::skipReason(); !reason.isEmpty()) {
        std::printf("key press to painted echo: skipped (%s)\n", qPrintable(reason));
        return 0;
    }
    std::vector<double> arrivals;
    const std::vector<double> latency = keyToPaint(presses, &arrivals);
    if (latency.empty()) {
        std::printf("key press to painted echo: no sample (the shell did not open)\n");
        return 1;
    }
    std::vector<double> sorted = latency;
    std::sort(sorted.begin(), sorted.end());
    const double p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
    const Figures k = summarise(latency);
    std::printf("key press to painted echo over sshd on loopback: %zu of %d presses, median %.2f ms "
                "[%.2f-%.2f], 95th percentile %.2f ms (target < 10)\n",
                latency.size(), presses, k.median, k.low, k.high, p95);
    const Figures a = summarise(arrivals);
    std::printf("  of which the echo reaching the session: median %.2f ms [%.2f-%.2f]\n", a.median, a.low,
                a.high);
    return 0;
}
