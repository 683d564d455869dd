/*
 * Post hands a job to the worker thread in Loop, which leaves its value for Result and Peek;
 * m_lock guards both slots.
 */
#include "tests/common/ThreadActor.h"

#include <chrono>

// m_thread is declared last, so Loop starts with the other members initialised.
ThreadActor::ThreadActor() : m_thread([this] { Loop(); }) {}

ThreadActor::~ThreadActor()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ThreadActor::Post(std::function<std::int32_t()> job)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_job = std::move(job);
        m_result.reset();
    }
    m_changed.notify_all();
}

std::optional<std::int32_t> ThreadActor::Result(std::uint32_t realMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::milliseconds(realMs), [this] { return m_result.has_value(); });
    return m_result;
}

std::optional<std::int32_t> ThreadActor::Peek()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_result;
}

void ThreadActor::Loop()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_changed.wait(hold, [this] { return m_quit || m_job; });
        // Quit is tested first, so a job not yet taken is dropped.
        if (m_quit) {
            return;
        }
        auto job = std::move(m_job);
        m_job = nullptr;
        // Released so that Peek and Result's timeout work while the job blocks.
        hold.unlock();
        const std::int32_t result = job();
        hold.lock();
        m_result = result;
        m_changed.notify_all();
    }
}
