// The Debian package as a user gets it: built by cpack from the build folder, unpacked
// into a scratch root with dpkg, and the installed program run on the demo. The package
// declares the shared libraries it needs, and carries the manual, the man page and the
// bash completion.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "package/shell.h"
#include "run_program.h"

namespace {

using Shell::capture;
using Shell::found;

// The package built by cpack into work; empty, with a test failure, when it is not made.
std::string buildPackage(const TempDir& work) {
    Shell::InstallLock lock;
    int status = -1;
    std::string log = capture("cpack --config " KLARON_BUILD_DIR "/CPackConfig.cmake -G DEB -B " + work.path() +
                                  " 2>&1",
                              &status);
    EXPECT_EQ(status, 0) << log;
    const std::string deb = work / "klaron_1.3_amd64.deb";
    EXPECT_TRUE(exists(deb)) << log;
    return status == 0 && exists(deb) ? deb : "";
}

TEST(DebianPackage, BuildsInstallsAndRunsTheDemo) {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "readelf"}) {
        if (!found(tool)) {
            GTEST_SKIP() << "skipped: " << tool << " is not installed (apt-get install cmake dpkg-dev binutils)";
        }
    }
    TempDir work;
    chmod(work.path().c_str(), 0755);  // the installed program is also run as another user
    const std::string deb = buildPackage(work);
    ASSERT_FALSE(deb.empty());

    // Depends names the libraries the program is linked with and the two it opens when a
    // run needs them (sound, terminfo), which it must not be linked with: every run would
    // load them at start.
    std::string depends = capture("dpkg-deb -f " + deb + " Depends");
    for (const char* library : {"libc6", "libasound2", "libtinfo6"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    }
    // The C++ runtime is built into the program (the sanitizers' builds aside, whose
    // runtime wants the shared one), so that no start pays for binding it; the package
    // depends on it exactly when the program loads it.
    const std::string built = capture("objdump -p " KLARON_BINARY);
    ASSERT_NE(built.find("NEEDED"), std::string::npos) << built;
    EXPECT_EQ(built.find("libstdc++") == std::string::npos, KLARON_OWN_CXX_RUNTIME != 0) << built;
    EXPECT_EQ(depends.find("libstdc++6") == std::string::npos, built.find("libstdc++") == std::string::npos)
        << depends;

    const std::string root = work / "root";
    ASSERT_EQ(std::system(("dpkg -x " + deb + " " + root).c_str()), 0);
    const std::string needed = capture("readelf -d " + root + "/usr/bin/klaron | grep NEEDED");
    EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
    // Nor with the ACL and attribute libraries: the C library's calls carry a replaced
    // file's ACL and attributes, so no start pays for loading them.
    for (const char* library : {"libasound", "libtinfo", "libacl", "libattr"}) {
        EXPECT_EQ(needed.find(library), std::string::npos) << library << " in\n" << needed;
    }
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

// The package as Debian checks a package: lintian, pedantic and with its informational
// tags, finds nothing; hardening-check finds every hardening feature in the program.
TEST(DebianPackage, PassesLintianAndHardeningCheck) {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "hardening-check", "readelf"}) {
        if (!found(tool)) {
            GTEST_SKIP() << "skipped: " << tool << " is not installed (apt-get install dpkg-dev lintian devscripts binutils)";
        }
    }
    if (!KLARON_PACKAGE_BUILD) {
        GTEST_SKIP() << "skipped: this build is not made as a package's is (a Debug or sanitizer build, or hardening off)";
    }
    TempDir work;
    const std::string deb = buildPackage(work);
    ASSERT_FALSE(deb.empty());

    int status = -1;
    const std::string tags = capture("lintian -I --pedantic --fail-on error,warning,info,pedantic " + deb + " 2>/dev/null", &status);
    EXPECT_EQ(tags, "");
    EXPECT_EQ(status, 0) << tags;

    const std::string root = work / "root";
    ASSERT_EQ(std::system(("dpkg -x " + deb + " " + root).c_str()), 0);
    // The linker marks a program for control-flow protection only when every object in it
    // is marked, the C library's start files too; where they are not (Debian 12), no
    // program can have the mark, and that one check is left out.
    const bool startFilesMarked =
        capture("readelf -n \"$(c++ -print-file-name=Scrt1.o)\" 2>/dev/null").find("IBT, SHSTK") != std::string::npos;
    const std::string options = startFilesMarked ? "" : "--nocfprotection ";
    const std::string report = capture("hardening-check " + options + root + "/usr/bin/klaron 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << report;
    for (const char* feature : {"Position Independent Executable: yes", "Stack protected: yes",
                                "Fortify Source functions: yes", "Read-only relocations: yes", "Immediate binding: yes"}) {
        EXPECT_NE(report.find(feature), std::string::npos) << feature << " in\n" << report;
    }
    // Stack clash probes are only emitted for frames larger than a page: clang's build of
    // the program has none, which hardening-check calls "unknown" and lets pass.
    EXPECT_EQ(report.find("Stack clash protection: no"), std::string::npos) << report;
    if (!startFilesMarked) {
        std::printf("control-flow protection not checked: this C library's start files carry no CET mark\n");
    }
}

// cmake --install --strip, then the README's two uninstall lines: the program is stripped,
// and uninstalling removes every file and the folders the install made, and keeps the
// folders that were there before, even empty.
TEST(Install, StripsAndUninstallsWithTheFoldersItMade) {
    for (const char* tool : {"cmake", "file", "xargs", "rmdir", "nm"}) {
        if (!found(tool)) GTEST_SKIP() << "skipped: " << tool << " is not installed";
    }
    // The README's uninstall lines, for this build folder.
    std::string uninstall;
    {
        std::istringstream readme(readFile(KLARON_SOURCE_DIR "/README.md"));
        std::string line;
        while (std::getline(readme, line)) {
            if (line.starts_with("    xargs rm -f < build/") || line.starts_with("    sort -ru build/")) {
                uninstall += line.substr(4, line.find("    #", 4) == std::string::npos ? std::string::npos : line.find("    #", 4) - 4) + "\n";
            }
        }
    }
    for (std::size_t at = uninstall.find(" build/"); at != std::string::npos; at = uninstall.find(" build/", at)) {
        uninstall.replace(at, 7, " " KLARON_BUILD_DIR "/");
    }
    ASSERT_NE(uninstall.find("install_folders.txt"), std::string::npos) << "no uninstall lines in the README:\n" << uninstall;

    TempDir prefix;
    // Folders a prefix has before anything is installed: they must stay.
    for (const char* folder : {"/bin", "/share", "/share/man", "/share/man/man1"}) {
        ASSERT_EQ(mkdir((prefix.path() + folder).c_str(), 0755), 0) << folder;
    }
    Shell::InstallLock lock;
    const std::string manifest = KLARON_BUILD_DIR "/install_manifest.txt";
    const std::string folders = KLARON_BUILD_DIR "/install_folders.txt";
    const bool hadManifest = exists(manifest), hadFolders = exists(folders);
    const std::string oldManifest = hadManifest ? readFile(manifest) : "", oldFolders = hadFolders ? readFile(folders) : "";
    std::remove(folders.c_str());

    int status = -1;
    std::string log = capture("cmake --install " KLARON_BUILD_DIR " --strip --prefix " + prefix.path() + " 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    const std::string program = prefix.path() + "/bin/klaron";
    ASSERT_TRUE(exists(program)) << log;
    const std::string kind = capture("file -b " + program);
    EXPECT_NE(kind.find(", stripped"), std::string::npos) << kind;
    EXPECT_EQ(capture("readelf -S " + program + " 2>/dev/null").find(".comment"), std::string::npos);
    // The memory files and the fault injector are linked into the tests and the fuzzer
    // alone: the program (its symbols read before stripping) holds none of them.
    const std::string symbols = capture("nm -C " KLARON_BINARY " 2>/dev/null");
    ASSERT_NE(symbols.find("Files::openRead"), std::string::npos) << "no symbols read from " KLARON_BINARY;
    for (const char* testDouble : {"FilesMemory", "FilesFaults", "TestFiles"}) {
        EXPECT_EQ(symbols.find(testDouble), std::string::npos) << testDouble << " is in the program";
    }
    // The sanitizers' runtime makes their build's program bigger whatever is stripped.
    if (KLARON_PACKAGE_BUILD) {
        EXPECT_LT(std::filesystem::file_size(program), 1024u * 1024u);
    }
    EXPECT_TRUE(exists(prefix.path() + "/share/doc/klaron/examples/speech.voc"));

    log = capture("bash -c " + Shell::quoted(uninstall) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << uninstall << log;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix.path())) {
        left.push_back(entry.path().string().substr(prefix.path().size()));
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"/bin", "/share", "/share/man", "/share/man/man1"}));

    // The build folder's records as they were.
    if (hadManifest) writeFile(manifest, oldManifest); else std::remove(manifest.c_str());
    if (hadFolders) writeFile(folders, oldFolders); else std::remove(folders.c_str());
}

}  // namespace
