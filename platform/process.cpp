#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

constexpr int kMaxRestorers = 8;
void (*restorers[kMaxRestorers])() = {};
std::atomic<int> restorerCount{0};

void (*interruptHandler)() = nullptr;

// The thread that runs the way out; every other thread that tries to leave too waits.
std::atomic<pthread_t> exitOwner{};
std::atomic<bool> exiting{false};

char ownPath[PATH_MAX] = "";

void restoreAll() {
    static std::atomic<bool> restored{false};
    if (restored.exchange(true)) return;
    for (int i = restorerCount.load() - 1; i >= 0; --i) restorers[i]();
}

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken here, so the way
// out runs as ordinary code rather than inside a signal handler.
void signalThread() {
    sigset_t set = interruptSignals();
    int received = 0;
    while (sigwait(&set, &received) != 0) {
    }
    if (Process::beginExit()) {
        if (interruptHandler) interruptHandler();
        restoreAll();
        std::fflush(stdout);
    }
    // End by the same signal, so a shell sees the run as interrupted.
    std::signal(received, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, received);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(received);
    _exit(128 + received);
}

}  // namespace

namespace Process {

void start(int argc, char** argv) {
    // A closed standard descriptor would be given to the next file opened, which would
    // then be read as the keyboard or written as the console.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }

    // A closed pipe or a file size limit makes a write fail, never kills the run.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    ssize_t length = readlink("/proc/self/exe", ownPath, sizeof ownPath - 1);
    if (length > 0) {
        ownPath[length] = '\0';
        // A program file replaced since it was started (by another run saving its
        // defaults) is named with this mark; the file now at that path is the program.
        constexpr char kReplaced[] = " (deleted)";
        constexpr auto kMarkLength = sizeof kReplaced - 1;
        struct stat info;
        const auto size = static_cast<std::size_t>(length);
        if (stat(ownPath, &info) != 0 && size > kMarkLength &&
            std::strcmp(ownPath + size - kMarkLength, kReplaced) == 0) {
            ownPath[size - kMarkLength] = '\0';
        }
    } else if (argc > 0 && realpath(argv[0], ownPath) == nullptr) {
        std::snprintf(ownPath, sizeof ownPath, "%s", argv[0]);
    }

    sigset_t set = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(signalThread).detach();
}

void onRestore(void (*restore)()) {
    int slot = restorerCount.load();
    if (slot < kMaxRestorers) {
        restorers[slot] = restore;
        restorerCount.store(slot + 1);
    }
}

void setInterruptHandler(void (*handler)()) { interruptHandler = handler; }

bool beginExit() {
    if (!exiting.exchange(true)) {
        exitOwner.store(pthread_self());
        return true;
    }
    if (pthread_equal(exitOwner.load(), pthread_self())) return true;
    for (;;) pause();
}

bool exitBegun() { return exiting.load(); }

void exit(int status) {
    beginExit();
    restoreAll();
    std::fflush(stdout);
    std::exit(status);
}

const char* programPath() { return ownPath; }

}  // namespace Process
