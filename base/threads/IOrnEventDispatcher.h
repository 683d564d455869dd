// The three interfaces of the event dispatcher and the callbacks it calls.
// Operations whose names end in Locked take the dispatcher's lock
// themselves; the others expect the caller to hold it (GetLock).
#pragma once

#include "base/core/ResultCodes.h"
#include "base/sync/OrnCriticalSection.h"
#include "platform/sys/OrnBasWaitable.h"

#include <cstdint>

class OrnWorkTracker;

// Called once per registration when its waitable was signalled (result 0),
// the registration was removed (0xA0010087) or the dispatcher shut down.
class IOrnWaitableCallback {
public:
    virtual ~IOrnWaitableCallback() = default;
    virtual void OnSignalled(OrnBasWaitable* waitable, std::uint32_t flags, void* context,
                             OrnCode result) = 0;
};

// Called once per timer entry: due (0), cancelled (0xA0010087) or shut down
// (0xE0010095). The registration is the address of the caller's due time.
class IOrnTimerTarget {
public:
    virtual ~IOrnTimerTarget() = default;
    virtual void OnDue(std::uint64_t* registration, void* context, OrnCode result) = 0;
};

// A posted call.
class IOrnCallable {
public:
    virtual ~IOrnCallable() = default;
    virtual void Call(void* argument) = 0;
};

class IOrnWaitableDispatcher {
public:
    [[nodiscard]] virtual OrnCode AddLocked(OrnBasWaitable* waitable, std::uint32_t flags,
                                            IOrnWaitableCallback* callback, void* context) = 0;
    [[nodiscard]] virtual OrnCode Add(OrnBasWaitable* waitable, std::uint32_t flags,
                                      IOrnWaitableCallback* callback, void* context) = 0;
    [[nodiscard]] virtual OrnCode RemoveLocked(OrnBasWaitable* waitable, std::uint32_t flags,
                                               IOrnWaitableCallback* callback, std::uint32_t* removed) = 0;
    [[nodiscard]] virtual OrnCode Remove(OrnBasWaitable* waitable, std::uint32_t flags,
                                         IOrnWaitableCallback* callback, std::uint32_t* removed) = 0;
    virtual OrnCriticalSection& GetLock() = 0;

protected:
    ~IOrnWaitableDispatcher() = default;
};

class IOrnTimerDispatcher {
public:
    [[nodiscard]] virtual OrnCode ScheduleLocked(std::uint64_t* registration, IOrnTimerTarget* target,
                                                 void* context) = 0;
    [[nodiscard]] virtual OrnCode Schedule(std::uint64_t* registration, IOrnTimerTarget* target,
                                           void* context) = 0;
    [[nodiscard]] virtual OrnCode CancelLocked(std::uint64_t* registration, std::uint32_t* cancelled) = 0;
    [[nodiscard]] virtual OrnCode Cancel(std::uint64_t* registration, std::uint32_t* cancelled) = 0;
    virtual std::uint64_t GetTimeLocked() = 0;
    virtual std::uint64_t GetTime() = 0;
    virtual OrnCriticalSection& GetLock() = 0;

protected:
    ~IOrnTimerDispatcher() = default;
};

class IOrnCallDispatcher {
public:
    virtual ~IOrnCallDispatcher() = default;
    [[nodiscard]] virtual OrnCode PostLocked(IOrnCallable* callable, void* argument,
                                             OrnWorkTracker* tracker) = 0;
    [[nodiscard]] virtual OrnCode Post(IOrnCallable* callable, void* argument, OrnWorkTracker* tracker) = 0;
};
