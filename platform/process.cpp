#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kMaxRestorers = 8;
void (*restorers[kMaxRestorers])() = {};
std::atomic<int> restorerCount{0};
void (*modeRestorers[kMaxRestorers])() = {};
std::atomic<int> modeRestorerCount{0};

// How long a signal's way out may take. Whatever it still waits on then (standard output
// a full pipe, a terminal whose output is stopped, a sound server that stopped answering)
// is left to the end of the process, which closes it.
constexpr long kWayOutMs = 750;

// The signal thread runs only the way out and the job-control hooks: a small stack lets
// it start where memory is short.
constexpr std::size_t kSignalStackBytes = 256 * 1024;

void (*interruptHandler)() = nullptr;

// Ctrl-Z, SIGCONT and SIGWINCH hooks, set up before the signal thread needs them.
void (*stoppers[kMaxRestorers])() = {};
void (*resumers[kMaxRestorers])() = {};
std::atomic<int> stopperCount{0};
void (*resizers[kMaxRestorers])() = {};
std::atomic<int> resizerCount{0};

// The thread that runs the way out; every other thread that tries to leave too waits.
std::atomic<pthread_t> exitOwner{};
std::atomic<bool> exiting{false};

char ownPath[PATH_MAX] = "";

// The terminal's modes come back before anything is written, so that a terminal that
// takes no more output still gets them.
void restoreModes() {
    static std::atomic<bool> restored{false};
    if (restored.exchange(true)) return;
    for (int i = modeRestorerCount.load() - 1; i >= 0; --i) modeRestorers[i]();
}

void restoreAll() {
    static std::atomic<bool> restored{false};
    if (restored.exchange(true)) return;
    restoreModes();
    for (int i = restorerCount.load() - 1; i >= 0; --i) restorers[i]();
}

// From here on the signal ends the process by its default action kWayOutMs from now,
// whatever this thread or any other is then waiting in: a timer raises it, and this
// thread takes it unblocked. The same signal sent again ends the process at once.
void armDeadline(int signal) {
    std::signal(signal, SIG_DFL);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = signal;
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) {
        itimerspec due{};
        due.it_value.tv_sec = kWayOutMs / 1000;
        due.it_value.tv_nsec = kWayOutMs % 1000 * 1000000;
        timer_settime(timer, 0, &due, nullptr);
    }
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

sigset_t handledSignals() {
    sigset_t set = interruptSignals();
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    sigaddset(&set, SIGWINCH);
    return set;
}

// Takes a signal's default action on this thread: the one signal unblocked, then raised.
void raiseWithDefaultAction(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

// Ctrl-Z: the terminal is given back first, then the process stops as the shell expects
// (by SIGTSTP itself, so the shell reports it as stopped from the keyboard).
void stopForShell() {
    for (int i = stopperCount.load() - 1; i >= 0; --i) stoppers[i]();
    std::fflush(stdout);
    // Back here after SIGCONT (pending now, for the signal loop), or at once in an
    // orphaned process group, where a stop signal is discarded.
    raiseWithDefaultAction(SIGTSTP);
}

void resumeAll() {
    for (int i = 0; i < stopperCount.load(); ++i) resumers[i]();
}

// SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken here, so the way
// out runs as ordinary code rather than inside a signal handler; so are the job-control
// signals and the window's resize.
void signalThread() {
    sigset_t set = handledSignals();
    int received = 0;
    for (;;) {
        if (sigwait(&set, &received) != 0) continue;
        if (received != SIGWINCH && received != SIGTSTP && received != SIGCONT) break;
        // Once the way out has begun, the terminal is being restored for good.
        if (exiting.load()) continue;
        if (received == SIGWINCH) {
            for (int i = 0; i < resizerCount.load(); ++i) resizers[i]();
        } else if (received == SIGTSTP) {
            stopForShell();
            // Not stopped after all (an orphaned group): no SIGCONT will come.
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGCONT) != 1) resumeAll();
        } else {
            resumeAll();
        }
    }
    armDeadline(received);
    const bool first = !exiting.exchange(true);
    if (first) exitOwner.store(pthread_self());
    // The modes go back first in any case: a way out already under way on another thread
    // (an error's) may be waiting on the terminal, and is let finish until the deadline.
    restoreModes();
    if (!first) {
        for (;;) pause();
    }
    if (interruptHandler) interruptHandler();
    restoreAll();
    std::fflush(stdout);
    // End by the same signal, so a shell sees the run as interrupted.
    raiseWithDefaultAction(received);
    _exit(128 + received);
}

}  // namespace

namespace Process {

const char* start(int argc, char** argv) {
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
    // A job in the background reads no keys and leaves the terminal's modes alone (the
    // keyboard and screen ask whether they are in the foreground); ignoring these makes
    // sure no stray write or read can stop it, so a signal's way out always completes.
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);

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

    sigset_t set = handledSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kSignalStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const int failed = pthread_create(&thread, &attributes, [](void*) -> void* {
        signalThread();
        return nullptr;
    }, nullptr);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        // Without it, a signal would end the run with the terminal raw and the output half
        // written: the run does not start. The signals may end it meanwhile, as they would.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        static char reason[128];
        std::snprintf(reason, sizeof reason, "no thread for SIGINT, SIGTERM and SIGHUP (%s)", std::strerror(failed));
        return reason;
    }
    return nullptr;
}

void onStopContinue(void (*stop)(), void (*resume)()) {
    int slot = stopperCount.load();
    if (slot < kMaxRestorers) {
        stoppers[slot] = stop;
        resumers[slot] = resume;
        stopperCount.store(slot + 1);
    }
}

void onResize(void (*resize)()) {
    int slot = resizerCount.load();
    if (slot < kMaxRestorers) {
        resizers[slot] = resize;
        resizerCount.store(slot + 1);
    }
}

void onRestore(void (*restore)()) {
    int slot = restorerCount.load();
    if (slot < kMaxRestorers) {
        restorers[slot] = restore;
        restorerCount.store(slot + 1);
    }
}

void onRestoreModes(void (*restore)()) {
    int slot = modeRestorerCount.load();
    if (slot < kMaxRestorers) {
        modeRestorers[slot] = restore;
        modeRestorerCount.store(slot + 1);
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
