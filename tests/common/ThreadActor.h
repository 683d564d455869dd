// A test thread that runs one job at a time on request, so that a test can
// drive several threads step by step and see which of them are blocked.
// It synchronises with std primitives only, so that the kernel stand-in's
// count of blocked waiters sees just the code under test.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class ThreadActor {
public:
    ThreadActor();
    ~ThreadActor();
    ThreadActor(const ThreadActor&) = delete;
    ThreadActor& operator=(const ThreadActor&) = delete;

    // Starts a job; the previous one must have finished.
    void Post(std::function<std::int32_t()> job);
    // The job's result once it finished within realMs (real time), else nothing.
    std::optional<std::int32_t> Result(std::uint32_t realMs);
    // The result when it is already there.
    std::optional<std::int32_t> Peek();

private:
    void Loop();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<std::int32_t()> m_job;
    std::optional<std::int32_t> m_result;
    bool m_quit = false;
    std::thread m_thread;
};
