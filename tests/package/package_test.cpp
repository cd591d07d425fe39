// The Debian package as a user gets it: built by cpack from the build folder, unpacked
// into a scratch root with dpkg, and the installed program run on the demo. The package
// declares the shared libraries it needs, and carries the manual, the man page and the
// bash completion.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "run_program.h"

namespace {

bool found(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Standard output of a shell command, and its exit status.
std::string capture(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    int result = pclose(pipe);
    if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

TEST(DebianPackage, BuildsInstallsAndRunsTheDemo) {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps"}) {
        if (!found(tool)) GTEST_SKIP() << "skipped: " << tool << " is not installed (apt-get install cmake dpkg-dev)";
    }
    TempDir work;
    chmod(work.path().c_str(), 0755);  // the installed program is also run as another user
    int status = -1;
    std::string log = capture("cpack --config " KLARON_BUILD_DIR "/CPackConfig.cmake -G DEB -B " + work.path() +
                                  " 2>&1",
                              &status);
    ASSERT_EQ(status, 0) << log;
    const std::string deb = work / "klaron_1.3_amd64.deb";
    ASSERT_TRUE(exists(deb)) << log;

    // Depends comes from the libraries the program is linked with.
    std::string depends = capture("dpkg-deb -f " + deb + " Depends");
    for (const char* library : {"libc6", "libasound2", "libtinfo6", "libstdc++6"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    }

    const std::string root = work / "root";
    ASSERT_EQ(std::system(("dpkg -x " + deb + " " + root).c_str()), 0);
    for (const char* file : {"/usr/bin/klaron", "/usr/share/man/man1/klaron.1.gz", "/usr/share/doc/klaron/KLARON.DOC",
                             "/usr/share/doc/klaron/copyright", "/usr/share/doc/klaron/examples/speech.voc",
                             "/usr/share/bash-completion/completions/klaron"}) {
        EXPECT_TRUE(exists(root + file)) << file;
    }
    const std::string installed = root + "/usr/bin/klaron";

    // The demo with the installed program, as the built one does it.
    TempDir run;
    const std::string demo = readFile(root + "/usr/share/doc/klaron/examples/speech.voc");
    ASSERT_EQ(demo, readFile(KLARON_SOURCE_DIR "/demo/speech.voc"));
    writeFile(run / "speech.voc", demo);
    const std::vector<std::string> demoJob = {"speech.voc", "clean.voc", "/o", "/nopause", "/noplay"};
    RunResult result = runKlaron(demoJob, {.directory = run.path(), .program = installed});
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string cleaned = readFile(run / "clean.voc");
    ASSERT_EQ(runKlaron(demoJob, {.directory = run.path()}).status, 0);
    EXPECT_TRUE(cleaned == readFile(run / "clean.voc")) << "the installed program cleans the demo differently";
    EXPECT_EQ(runKlaron({"--version"}, {.program = installed}).output,
              "Klaron 1.3                                         8-bit sample hiss reduction\n");

    // The stripped program still finds its stored defaults.
    ASSERT_EQ(runKlaron({"/nr=40", "/save"}, {.program = installed}).status, 2);
    EXPECT_NE(runKlaron({"/?"}, {.program = installed}).output.find("40 percent"), std::string::npos);
    // An installed copy this user may not write refuses to save: error 9, unchanged.
    chmod(installed.c_str(), 0755);
    const std::string before = readFile(installed);
    RunOptions otherUser{.program = installed};
    if (geteuid() == 0) {
        otherUser.userId = 65534;  // root may write anything; nobody may not
    } else {
        chmod(installed.c_str(), 0555);
    }
    EXPECT_EQ(runKlaron({"/nr=70", "/save"}, otherUser).status, 9);
    EXPECT_TRUE(readFile(installed) == before);

    // The completion script offers the options, in either case, and the sample files.
    writeFile(run / "other.txt", "");
    const std::string completion = root + "/usr/share/bash-completion/completions/klaron";
    auto complete = [&](const std::string& word) {
        return capture("cd " + run.path() + " && bash -c 'source " + completion +
                       "; COMP_WORDS=(klaron \"$0\"); COMP_CWORD=1; _klaron; printf \"%s \" \"${COMPREPLY[@]}\"' '" +
                       word + "'");
    };
    EXPECT_EQ(complete("/nop"), "/NOPROCESS /NOPAUSE /NOPLAY ");
    EXPECT_EQ(complete("-siz"), "-SIZE= ");
    EXPECT_EQ(complete("--v"), "--version ");
    EXPECT_NE(complete("").find("speech.voc"), std::string::npos);
    EXPECT_EQ(complete("").find("other.txt"), std::string::npos);
}

}  // namespace
