// The bash completion as a user meets it, once in a bare bash and once with the
// bash-completion package loaded: it offers the options and only the sample files (any
// case) and directories, and in an interactive shell a directory completes with "/" and
// no space, so the next TAB goes on inside it.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "package/shell.h"
#include "run_program.h"

namespace {

constexpr const char* kCompletion = KLARON_SOURCE_DIR "/packaging/klaron.bash";
constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";
constexpr const char* kPrompt = "ready$ ";

enum class Setup { Bare, WithBashCompletion };

std::string loadCommand(Setup setup) {
    std::string load = setup == Setup::WithBashCompletion ? std::string("source ") + kBashCompletion + "; " : "";
    return load + "source " + kCompletion;
}

// A folder as a game's sound folder looks.
void makeSoundFolder(const TempDir& folder) {
    writeFile(folder / "GUN.VOC", "");
    writeFile(folder / "speech.voc", "");
    writeFile(folder / "Intro.Wav", "");
    writeFile(folder / "README.TXT", "");
    ASSERT_EQ(mkdir((folder / "Sounds").c_str(), 0755), 0);
    writeFile(folder / "Sounds/DOOR.WAV", "");
    writeFile(folder / "Sounds/notes.txt", "");
}

// What the completion function offers for the word after "klaron", one per line.
std::string offered(Setup setup, const TempDir& folder, const std::string& word) {
    const std::string script = loadCommand(setup) +
                               "; COMP_WORDS=(klaron \"$0\"); COMP_CWORD=1; COMP_LINE=\"klaron $0\"; "
                               "COMP_POINT=${#COMP_LINE}; _klaron; printf '%s\\n' \"${COMPREPLY[@]}\"";
    return Shell::capture("cd " + folder.path() + " && bash --norc --noprofile -c " + Shell::quoted(script) + " " +
                          Shell::quoted(word));
}

// Types line and a TAB into an interactive bash on a pseudo-terminal with the completion
// loaded; returns what the terminal showed after the line was sent.
std::string pressTab(Setup setup, const TempDir& folder, const std::string& line) {
    int master = -1;
    const pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
    if (shell < 0) return "forkpty failed";
    if (shell == 0) {
        if (chdir(folder.path().c_str()) != 0) _exit(127);
        const std::string home = "HOME=" + folder.path();
        const char* environment[] = {"TERM=dumb", "PATH=/usr/bin:/bin", home.c_str(), "INPUTRC=/dev/null",
                                     "PS1=ready$ ", nullptr};
        execle("/bin/bash", "bash", "--norc", "--noprofile", "-i", nullptr, environment);
        _exit(127);
    }
    std::string screen;
    auto readUntil = [&](const std::string& text, std::size_t from, int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t seen = 0;
            for (std::size_t at = screen.find(text, from); at != std::string::npos; at = screen.find(text, at + 1)) {
                ++seen;
            }
            if (static_cast<int>(seen) >= count) return true;
            pollfd source{master, POLLIN, 0};
            if (poll(&source, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return false;
            screen.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    };
    auto type = [&](const std::string& keys) {
        [[maybe_unused]] ssize_t ignored = write(master, keys.data(), keys.size());
    };
    std::string shown;
    if (readUntil(kPrompt, 0, 1)) {
        type(loadCommand(setup) + "\n");
        if (readUntil(kPrompt, 0, 2)) {
            const std::size_t typed = screen.size();
            // The mark after the TAB arrives once the completion has been inserted.
            type(line + "\t#");
            readUntil("#", typed, 1);
            shown = screen.substr(typed);
        }
    }
    type("\x03" "exit\n");
    close(master);
    int status = 0;
    waitpid(shell, &status, 0);
    return shown;
}

class BashCompletion : public ::testing::TestWithParam<Setup> {
protected:
    void SetUp() override {
        if (!Shell::found("bash")) GTEST_SKIP() << "skipped: bash is not installed";
        if (GetParam() == Setup::WithBashCompletion && access(kBashCompletion, R_OK) != 0) {
            GTEST_SKIP() << "skipped: " << kBashCompletion << " is missing (apt-get install bash-completion)";
        }
    }
};

TEST_P(BashCompletion, OffersOptionsSampleFilesAndDirectoriesOnly) {
    TempDir folder;
    makeSoundFolder(folder);
    EXPECT_EQ(offered(GetParam(), folder, "/nop"), "/NOPROCESS\n/NOPAUSE\n/NOPLAY\n");
    EXPECT_EQ(offered(GetParam(), folder, "-siz"), "-SIZE=\n");
    EXPECT_EQ(offered(GetParam(), folder, "--v"), "--version\n");

    const std::string here = offered(GetParam(), folder, "");
    for (const char* name : {"GUN.VOC", "speech.voc", "Intro.Wav", "Sounds"}) {
        EXPECT_NE(here.find(name), std::string::npos) << name << " missing from:\n" << here;
    }
    EXPECT_EQ(here.find("README.TXT"), std::string::npos) << here;

    const std::string inside = offered(GetParam(), folder, "Sounds/");
    EXPECT_NE(inside.find("Sounds/DOOR.WAV"), std::string::npos) << inside;
    EXPECT_EQ(inside.find("notes.txt"), std::string::npos) << inside;
}

TEST_P(BashCompletion, DirectoryCompletesWithASlashInAnInteractiveShell) {
    TempDir folder;
    makeSoundFolder(folder);
    const std::string shown = pressTab(GetParam(), folder, "klaron Sou");
    EXPECT_NE(shown.find("klaron Sounds/#"), std::string::npos) << shown;
    // Inside the directory only its sample file is left, so one more TAB finishes the name.
    const std::string inside = pressTab(GetParam(), folder, "klaron Sounds/");
    EXPECT_NE(inside.find("klaron Sounds/DOOR.WAV #"), std::string::npos) << inside;
}

INSTANTIATE_TEST_SUITE_P(Shells, BashCompletion, ::testing::Values(Setup::Bare, Setup::WithBashCompletion),
                         [](const auto& test) { return test.param == Setup::Bare ? "Bare" : "WithBashCompletion"; });

}  // namespace
