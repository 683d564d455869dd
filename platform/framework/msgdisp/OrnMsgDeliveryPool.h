// Threads on which a dispatcher object runs its callbacks. Callbacks may
// block (handlers wait for acknowledgments or send nested requests), so a
// task that finds no idle thread gets a new one, up to a cap.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace ornmsg {

class DeliveryPool {
public:
    explicit DeliveryPool(std::size_t maxThreads = 64);
    // Runs what is queued, then ends the threads; a pool thread that ends
    // the pool is left to finish on its own.
    ~DeliveryPool();
    DeliveryPool(const DeliveryPool&) = delete;
    DeliveryPool& operator=(const DeliveryPool&) = delete;

    void Post(std::function<void()> task);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ornmsg
