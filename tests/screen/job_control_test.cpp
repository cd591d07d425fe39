// The program as a job of an interactive shell with job control, and in a window that
// changes size: a background job neither stops on the terminal nor touches its modes,
// Ctrl-Z gives the shell its screen and modes back and `fg` brings the panel back whole,
// and a resized window never gets cells past its edge.
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "pty_session.h"
#include "run_program.h"

namespace {

constexpr const char* kEnterAlternate = "\x1b[?1049h";
constexpr const char* kLeaveAlternate = "\x1b[?1049l";

// The demo plays for about eight seconds: long enough to act on the run while it plays.
void copyDemo(const TempDir& directory) {
    writeFile(directory / "speech.voc", readFile(KLARON_SOURCE_DIR "/demo/speech.voc"));
}

bool haveBash() { return std::system("bash -c true >/dev/null 2>&1") == 0; }

// The demo in a scratch directory and an interactive shell there, at its prompt.
class ShellJob : public testing::Test {
protected:
    void SetUp() override {
        if (!haveBash()) GTEST_SKIP() << "skipped: no bash to run a job-control shell";
        copyDemo(directory);
        session = std::make_unique<ShellSession>(directory.path(), std::vector<std::string>{"KLARON_AUDIO=silent"});
        ASSERT_TRUE(session->started());
        ASSERT_TRUE(session->waitFor(ShellSession::kPrompt)) << session->screen();
    }

    TempDir directory;
    std::unique_ptr<ShellSession> session;
};

TEST_F(ShellJob, BackgroundJobEndsBySigtermAndLeavesTheModesAlone) {
    ShellSession& shell = *session;
    shell.mark();
    shell.type(std::string(KLARON_BINARY) + " speech.voc clean.voc /o /nopause /playi & echo \"p\"\"id:$!\"\n");
    ASSERT_TRUE(shell.waitFor(ShellSession::kPrompt)) << shell.screen();
    std::smatch found;
    const std::string& shown = shell.screen();
    ASSERT_TRUE(std::regex_search(shown, found, std::regex("pid:([0-9]+)")));
    pid_t job = static_cast<pid_t>(std::stol(found[1]));
    // A job that touched the terminal from the background would stop here and never play.
    ASSERT_TRUE(shell.waitFor("Playing input file")) << shell.screen();
    const termios before = shell.modes();
    EXPECT_TRUE(before.c_lflag & ECHO) << "the shell's modes were changed by a background job";

    kill(job, SIGTERM);
    kill(job, SIGCONT);
    shell.mark();
    shell.type("wait %1; echo \"end\"\"ed:$?\"\n");  // the echoed line never reads "ended:"
    ASSERT_TRUE(shell.waitFor("ended:", 20)) << shell.screen();
    ASSERT_TRUE(shell.waitFor(ShellSession::kPrompt)) << shell.screen();
    EXPECT_NE(shell.screen().find("ended:" + std::to_string(128 + SIGTERM), shell.position() - 64),
              std::string::npos)
        << shell.screen();
    EXPECT_FALSE(exists(directory / "clean.voc")) << "the interrupted run's output was left";
    EXPECT_TRUE(sameModes(before, shell.modes()));
    EXPECT_EQ(shell.screen().find(kEnterAlternate), std::string::npos) << "a background job drew the panel";
}

TEST_F(ShellJob, CtrlZGivesTheShellItsScreenBgLeavesItAndFgRedrawsThePanel) {
    ShellSession& shell = *session;
    const termios shellModes = shell.modes();
    shell.mark();
    shell.type(std::string(KLARON_BINARY) + " speech.voc clean.voc /o /nopause /playi\n");
    ASSERT_TRUE(shell.waitFor("Playing:")) << shell.screen();
    EXPECT_FALSE(shell.modes().c_lflag & ECHO) << "the panel runs in raw mode";

    shell.mark();
    const std::size_t stopAt = shell.position();
    shell.type("\x1a");
    ASSERT_TRUE(shell.waitFor("Stopped")) << shell.screen();
    ASSERT_TRUE(shell.waitFor(ShellSession::kPrompt)) << shell.screen();
    std::size_t left = shell.screen().find(kLeaveAlternate, stopAt);
    ASSERT_NE(left, std::string::npos) << "the shell did not get its own screen back";
    EXPECT_LT(left, shell.screen().find("Stopped", stopAt));
    EXPECT_TRUE(sameModes(shellModes, shell.modes())) << "the shell did not get its modes back";

    // Running on in the background, it leaves the screen and the modes to the shell.
    shell.mark();
    const std::size_t backgroundAt = shell.position();
    shell.type("bg\n");
    ASSERT_TRUE(shell.waitFor(ShellSession::kPrompt)) << shell.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    shell.mark();
    shell.waitFor("\x1b", 0);
    EXPECT_EQ(shell.screen().find(kEnterAlternate, backgroundAt), std::string::npos) << "drawn from the background";
    EXPECT_TRUE(sameModes(shellModes, shell.modes()));

    shell.mark();
    const std::size_t resumeAt = shell.position();
    shell.type("fg; echo \"end\"\"ed:$?\"\n");
    ASSERT_TRUE(shell.waitFor(kEnterAlternate)) << shell.screen();
    // The panel comes back whole, not just the figures that change.
    ASSERT_TRUE(shell.waitFor("HISS REDUCTION")) << shell.screen();
    EXPECT_NE(shell.screen().find("Input file:", resumeAt), std::string::npos);
    ASSERT_TRUE(shell.waitFor("ended:", 40)) << shell.screen();
    ASSERT_TRUE(shell.waitFor(ShellSession::kPrompt)) << shell.screen();
    EXPECT_NE(shell.screen().find("ended:0", resumeAt), std::string::npos) << shell.screen();
    EXPECT_GT(shell.screen().rfind(kLeaveAlternate), shell.screen().rfind(kEnterAlternate));
    EXPECT_TRUE(sameModes(shellModes, shell.modes()));
    EXPECT_TRUE(exists(directory / "clean.voc"));
}

// Every cursor placement sent between from and to, as 1-based row and column.
std::vector<std::pair<int, int>> placements(const std::string& screen, std::size_t from, std::size_t to) {
    std::vector<std::pair<int, int>> found;
    static const std::regex position("\x1b\\[([0-9]+);([0-9]+)H");
    std::string part = screen.substr(from, to - from);
    for (std::sregex_iterator it(part.begin(), part.end(), position), end; it != end; ++it) {
        found.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    }
    return found;
}

void resize(int master, int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master, TIOCSWINSZ, &size);
}

TEST(JobControl, PanelSurvivesAWindowShrunkAndGrownAgain) {
    TempDir directory;
    copyDemo(directory);
    std::size_t shrunkAt = 0, grownAt = 0;
    PtyRun run = runOnTerminal(
        {"speech.voc", "clean.voc", "/o", "/nopause", "/playi"}, directory.path(),
        [&](int master, pid_t, std::string& screen) {
            ASSERT_TRUE(readUntil(master, screen, "Elapsed:")) << screen;
            shrunkAt = screen.size();
            resize(master, 60, 20);
            // Long enough for the figures to change a few times in the small window.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
            while (std::chrono::steady_clock::now() < until) readSome(master, screen, 20);
            grownAt = screen.size();
            resize(master, 80, 25);
            EXPECT_TRUE(readUntil(master, screen, "HISS REDUCTION", grownAt)) << "not redrawn whole after growing";
        },
        {"KLARON_AUDIO=silent"});
    EXPECT_EQ(run.status, 0) << run.screen;
    ASSERT_GT(grownAt, shrunkAt);
    // Shrunk: cleared, then nothing drawn past the window's edge.
    EXPECT_NE(run.screen.find("\x1b[2J", shrunkAt), std::string::npos);
    auto small = placements(run.screen, shrunkAt, grownAt);
    EXPECT_FALSE(small.empty()) << "the panel was not kept in the small window";
    for (auto [row, column] : small) {
        EXPECT_LE(row, 20);
        EXPECT_LE(column, 60);
    }
    // Grown again: the cells that did not fit come back.
    bool farCorner = false;
    for (auto [row, column] : placements(run.screen, grownAt, run.screen.size())) farCorner |= row > 20 || column > 60;
    EXPECT_TRUE(farCorner) << "the cells beyond the small window were never drawn again";
    EXPECT_GT(run.screen.rfind(kLeaveAlternate), run.screen.rfind(kEnterAlternate));
    EXPECT_TRUE(sameModes(run.before, run.after));
}

}  // namespace

// The Linux console has no alternate screen: the panel goes up on a cleared screen, and
// the screen is cleared again at Ctrl-Z and at the end, so the shell's prompt starts on
// a clean screen; `fg` clears it and redraws the panel whole.
TEST(ShellJobOnTheConsole, CtrlZAndTheEndClearTheScreenFgRedraws) {
    if (!haveBash()) GTEST_SKIP() << "skipped: no bash to run a job-control shell";
    TempDir directory;
    copyDemo(directory);
    ShellSession shell(directory.path(), {"KLARON_AUDIO=silent", "TERM=linux"});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.waitFor(ShellSession::kPrompt)) << shell.screen();
    const std::string enter = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    const std::string leave = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";

    shell.mark();
    const std::size_t startAt = shell.position();
    shell.type(std::string(KLARON_BINARY) + " speech.voc clean.voc /o /nopause /playi\n");
    ASSERT_TRUE(shell.waitFor("Playing:")) << shell.screen();
    EXPECT_NE(shell.screen().find(enter, startAt), std::string::npos) << "the screen was not cleared for the panel";

    shell.mark();
    const std::size_t stopAt = shell.position();
    shell.type("\x1a");
    ASSERT_TRUE(shell.waitFor("Stopped")) << shell.screen();
    const std::size_t cleared = shell.screen().find(leave, stopAt);
    ASSERT_NE(cleared, std::string::npos) << "Ctrl-Z left the panel on the screen";
    EXPECT_LT(cleared, shell.screen().find("Stopped", stopAt));

    shell.mark();
    const std::size_t resumeAt = shell.position();
    shell.type("fg; echo \"end\"\"ed:$?\"\n");
    ASSERT_TRUE(shell.waitFor("HISS REDUCTION")) << shell.screen();
    const std::size_t redrawn = shell.screen().find(enter, resumeAt);
    ASSERT_NE(redrawn, std::string::npos);
    EXPECT_LT(redrawn, shell.screen().find("Input file:", resumeAt)) << "the panel was not redrawn whole";
    ASSERT_TRUE(shell.waitFor("ended:", 40)) << shell.screen();
    const std::size_t end = shell.screen().rfind(leave);
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(end, redrawn) << "the end did not clear the screen";
    // Only the result is left above the prompt.
    EXPECT_NE(shell.screen().find("Processing output file: clean.voc", end), std::string::npos) << shell.screen();
    EXPECT_NE(shell.screen().find("ended:0", end), std::string::npos) << shell.screen();
    EXPECT_EQ(shell.screen().find("\x1b[?1049", startAt), std::string::npos) << "the console has no alternate screen";
}
