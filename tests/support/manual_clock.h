// A clock for the pacer of the sinks without hardware that moves only when the test moves
// it: playback runs in steps of virtual time, and how long something took is read off
// this clock, whatever the load on the machine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/audio_pacer_clock.h"

class ManualClock final : public AudioPacer::Clock {
public:
    using Moment = AudioPacer::Moment;

    Moment now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Time stands still while the pacer sleeps: only step() reaches when, and an
    // interrupt ends the sleep with no time passing, which is what a stop's latency is
    // measured against.
    bool sleepUntil(Moment when) override {
        std::unique_lock lock(mutex_);
        if (released_ || when <= now_) return true;
        sleeping_ = true;
        asleepUntil_ = when;
        changed_.notify_all();
        bool interrupted = false;
        while (!released_ && now_ < when && !interrupted) {
            changed_.wait_for(lock, std::chrono::milliseconds(1));
            interrupted = AudioPacer::interrupted();
        }
        sleeping_ = false;
        return !interrupted;
    }

    // Moves time on by span, then waits until the pacer sleeps again on a later moment, or
    // until settled() holds (the player paused or ended, which no longer sleep on the
    // clock). False when neither comes within the wall-clock guard: a player that hangs.
    bool step(Moment span, const std::function<bool()>& settled) {
        {
            std::lock_guard lock(mutex_);
            now_ += span;
        }
        changed_.notify_all();
        return waitFor([&] { return asleepOnALaterMoment() || settled(); });
    }

    // Waits, with time standing still, until done() holds; false after the guard.
    bool waitFor(const std::function<bool()>& done) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > guard) return false;
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }

    // From now on every sleep returns at once: so that a player a failed test left
    // running can still be stopped and closed.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    bool asleepOnALaterMoment() {
        std::lock_guard lock(mutex_);
        return sleeping_ && asleepUntil_ > now_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Moment now_{};
    Moment asleepUntil_{};
    bool sleeping_ = false;
    bool released_ = false;
};
