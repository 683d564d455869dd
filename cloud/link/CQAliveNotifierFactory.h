// Makes the parts of the alive notifier: its one-shot timer, a machine-wide
// configuration storage and a system clock. The process-wide instance builds
// the real parts; tests derive to hand in a scripted timer or clock. A slot
// that fails deletes what it made and returns the part's status. Any thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/threads/OrnSystemClock.h"
#include "base/threads/OrnTimer.h"
#include "storage/CQConfigStorage.h"

#include <memory>

class CQAliveNotifierFactory {
public:
    virtual ~CQAliveNotifierFactory() = default;

    [[nodiscard]] virtual OrnCode CreateTimer(IOrnTimerCallback* callback, std::unique_ptr<OrnTimer>& out);
    [[nodiscard]] virtual OrnCode CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out);
    [[nodiscard]] virtual OrnCode CreateSystemClock(std::unique_ptr<OrnSystemClock>& out);

    static CQAliveNotifierFactory& Instance();
};
