// Makes the user-state publisher's NH timer (a periodic timer of the shared
// timer service) and its machine-wide configuration storage. Tests derive
// to record or fail them. A failing slot deletes what it made and returns
// its status. Any thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/threads/OrnPeriodicTimer.h"
#include "storage/CQConfigStorage.h"

#include <cstdint>
#include <memory>

class CQUserStatePublisherFactory {
public:
    virtual ~CQUserStatePublisherFactory() = default;

    [[nodiscard]] virtual OrnCode CreateNhTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs,
                                                std::unique_ptr<OrnPeriodicTimer>& out);
    [[nodiscard]] virtual OrnCode CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out);

    static CQUserStatePublisherFactory& Instance();
};
