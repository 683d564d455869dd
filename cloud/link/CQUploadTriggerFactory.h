// Makes the upload trigger's one-shot timer. The process-wide instance makes
// a timer of the shared timer service; tests derive to hand in a scripted
// one. A failing slot deletes what it made and returns its status. Any thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/threads/OrnTimer.h"

#include <memory>

class CQUploadTriggerFactory {
public:
    virtual ~CQUploadTriggerFactory() = default;

    [[nodiscard]] virtual OrnCode CreateTimer(IOrnTimerCallback* callback, std::unique_ptr<OrnTimer>& out);

    static CQUploadTriggerFactory& Instance();
};
