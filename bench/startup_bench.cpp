// Start-up of the operator's window: quorvell from the start of its process
// to the first map of its top-level window, against emptydialog, the
// smallest Qt Widgets program that shows one empty dialog, both on a real X
// server (an Xvfb that this benchmark starts for itself). Goal: quorvell
// takes at most 1.5 times as long as the empty dialog.
//
// Measured from outside: the benchmark watches the root window's
// substructure events and stamps the MapNotify of a top-level window that
// belongs to the child (its _NET_WM_PID), counting from the moment before
// the fork. Nothing in the programs is instrumented. Each start gets fresh
// directories for XDG_CONFIG_HOME and TMPDIR, so quorvell meets an empty
// profile store as on a new machine, and the child is ended once its window
// is mapped. The programs take turns, after a few starts of each that
// warm the file cache and are not counted; the medians, the quartiles and
// the ratio of the medians are reported. A third program, the same dialog
// with one line of text, shows how much of the difference any window with
// text pays (the font system and the style's first text widget).

#include "bench/benchsupport.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace Bench;

constexpr double RatioGoal = 1.5;
constexpr int WarmUpStarts = 3;
constexpr int MeasuredStarts = 25;
constexpr auto MapTimeLimit = std::chrono::seconds(20);

std::vector<std::string> environmentFor(const std::string& display, const QTemporaryDir& sandbox)
{
    const QString config = sandbox.filePath(QStringLiteral("config"));
    const QString temp = sandbox.filePath(QStringLiteral("tmp"));
    QDir().mkpath(config);
    QDir().mkpath(temp);
    std::vector<std::string> environment;
    for (const std::string& entry : environmentWith(config.toStdString(), temp.toStdString())) {
        // The X server below, whatever display or platform this shell has.
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
            !entry.starts_with("QT_QPA_PLATFORM="))
            environment.push_back(entry);
    }
    environment.push_back("DISPLAY=" + display);
    environment.push_back("QT_QPA_PLATFORM=xcb");
    return environment;
}

// An Xvfb of this benchmark's own, and a connection to it that hears every
// map of a top-level window.
class VirtualScreen
{
public:
    ~VirtualScreen()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    bool start(std::string* error)
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (server.isEmpty()) {
            *error = "Xvfb is not installed (Debian package xvfb)";
            return false;
        }
        // With -displayfd the server picks a free display and names it on
        // stdout once it accepts connections.
        if (!m_server.start(
                {server.toStdString(), "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                environmentWith("", ""), error))
            return false;
        const std::optional<std::string> display = firstLine(m_server, std::chrono::seconds(20));
        if (!display) {
            *error = "Xvfb named no display:" + joined(m_server.lines(Child::Err));
            return false;
        }
        m_name = ":" + *display;
        m_display = XOpenDisplay(m_name.c_str());
        if (!m_display) {
            *error = "cannot connect to Xvfb on " + m_name;
            return false;
        }
        m_root = DefaultRootWindow(m_display);
        m_pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        XSelectInput(m_display, m_root, SubstructureNotifyMask);
        XSync(m_display, False);
        return true;
    }

    const std::string& name() const { return m_name; }

    // Starts the program and returns the seconds from its start to the
    // first map of a top-level window of its own; negative, with *error,
    // when none came.
    double timeToFirstMap(const std::vector<std::string>& command, std::string* error)
    {
        const std::string& program = command.front();
        QTemporaryDir sandbox;
        Child child;
        if (!sandbox.isValid() || !child.start(command, environmentFor(m_name, sandbox), error))
            return -1;
        const Clock::time_point deadline = Clock::now() + MapTimeLimit;
        while (Clock::now() < deadline) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                const Clock::time_point at = Clock::now();
                if (event.type == MapNotify && event.xmap.event == m_root && !event.xmap.override_redirect &&
                    isOwnedBy(event.xmap.window, child.pid()))
                    return secondsBetween(child.startedAt(), at);
            }
            pollfd fds[3] = {{ConnectionNumber(m_display), POLLIN, 0},
                             {child.fd(Child::Out), POLLIN, 0},
                             {child.fd(Child::Err), POLLIN, 0}};
            ::poll(fds, 3, 50);
            for (Child::Stream stream : {Child::Out, Child::Err}) {
                if (child.fd(stream) >= 0)
                    child.take(stream);
            }
            child.reap(WNOHANG);
            if (child.exited()) {
                *error = program + " ended (" + std::to_string(child.exitCode()) +
                         ") before its window was mapped:" + joined(child.lines(Child::Err));
                return -1;
            }
        }
        *error = program + " mapped no window in time:" + joined(child.lines(Child::Err));
        return -1;
    }

private:
    // A window without _NET_WM_PID counts as the child's: only one client
    // starts at a time.
    bool isOwnedBy(Window window, pid_t pid)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(m_display, window, m_pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                              &format, &count, &after, &data) == Success &&
                           data && format == 32 && count == 1;
        const long owner = found ? *reinterpret_cast<long*>(data) : 0;
        if (data)
            XFree(data);
        return !found || owner == pid;
    }

    Child m_server;
    std::string m_name;
    Display* m_display = nullptr;
    Window m_root = 0;
    Atom m_pidAtom = None;
};

// ---------------------------------------------------------------- figures

struct Spread
{
    double median = 0;
    double lowerQuartile = 0;
    double upperQuartile = 0;
    double min = 0;
    double max = 0;
};

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const double at = q * double(values.size() - 1);
    const std::size_t below = std::size_t(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (at - double(below)) * (values[above] - values[below]);
}

Spread spreadOf(const std::vector<double>& values)
{
    return {quantile(values, 0.5), quantile(values, 0.25), quantile(values, 0.75),
            *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end())};
}

struct Programs
{
    std::string name;
    std::vector<std::string> command;
    std::vector<double> milliseconds;
};

void printSummary(const std::vector<Programs>& programs, const std::vector<double>& pairRatios,
                  const std::string& display)
{
    std::printf(
        "\nStart-up to the first map of the top-level window (Xvfb %s), %d starts each, taking turns\n",
        display.c_str(), MeasuredStarts);
    std::printf("%-20s %10s %10s %10s %10s %10s\n", "program", "median ms", "q1 ms", "q3 ms", "min ms",
                "max ms");
    for (const Programs& program : programs) {
        const Spread spread = spreadOf(program.milliseconds);
        std::printf("%-20s %10.1f %10.1f %10.1f %10.1f %10.1f\n", program.name.c_str(), spread.median,
                    spread.lowerQuartile, spread.upperQuartile, spread.min, spread.max);
    }
    const double ratio =
        spreadOf(programs[0].milliseconds).median / spreadOf(programs[1].milliseconds).median;
    const Spread pairs = spreadOf(pairRatios);
    const double withText = spreadOf(programs[2].milliseconds).median;
    const double empty = spreadOf(programs[1].milliseconds).median;
    std::printf("of quorvell's %.1f ms over the empty dialog, %.1f ms come with the first line of text\n",
                spreadOf(programs[0].milliseconds).median - empty, withText - empty);
    std::printf("ratio of the medians %.3f (goal <= %.1f: %s); ratio of each turn: median %.3f, "
                "quartiles %.3f to %.3f\n",
                ratio, RatioGoal, ratio <= RatioGoal ? "met" : "MISSED", pairs.median, pairs.lowerQuartile,
                pairs.upperQuartile);
    std::fflush(stdout);
}

void BM_StartUp(benchmark::State& state)
{
    for (auto _ : state) {
        VirtualScreen screen;
        std::string error;
        if (!screen.start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::vector<Programs> programs = {
            {"quorvell", {programPath("QUORVELL_BENCH_WINDOW", QUORVELL_WINDOW_PATH)}, {}},
            {"emptydialog", {EMPTY_DIALOG_PATH}, {}},
            {"emptydialog --text", {EMPTY_DIALOG_PATH, "--text"}, {}},
        };
        std::vector<double> pairRatios;
        for (int turn = 0; turn < WarmUpStarts + MeasuredStarts; ++turn) {
            double times[3] = {0, 0, 0};
            for (std::size_t i = 0; i < programs.size(); ++i) {
                times[i] = screen.timeToFirstMap(programs[i].command, &error);
                if (times[i] < 0) {
                    state.SkipWithError(error.c_str());
                    std::fprintf(stderr, "%s\n", error.c_str());
                    return;
                }
            }
            if (turn < WarmUpStarts)
                continue;
            for (std::size_t i = 0; i < programs.size(); ++i)
                programs[i].milliseconds.push_back(times[i] * 1000.0);
            pairRatios.push_back(times[0] / times[1]);
        }
        const double window = spreadOf(programs[0].milliseconds).median;
        const double dialog = spreadOf(programs[1].milliseconds).median;
        state.SetIterationTime(window / 1000.0);
        state.counters["quorvell_ms"] = window;
        state.counters["emptydialog_ms"] = dialog;
        state.counters["ratio"] = window / dialog;
        state.counters["text_dialog_ms"] = spreadOf(programs[2].milliseconds).median;
        printSummary(programs, pairRatios, screen.name());
    }
}

} // namespace

BENCHMARK(BM_StartUp)
    ->Name("StartUp/QuorvellVsEmptyDialog")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
