// Gives the HTTP client the system-information query it logs at each
// request. The process-wide instance hands out an environment service; tests
// derive to make the query fail. Any thread.
#pragma once

#include "base/machine/IOrnSystemInfo.h"

#include <memory>

class CQHttpClientFactory {
public:
    virtual ~CQHttpClientFactory() = default;
    // Slot 0: a fresh system-information object, or a failure code.
    [[nodiscard]] virtual OrnCode CreateSystemInfo(std::unique_ptr<IOrnSystemInfo>& out);

    static CQHttpClientFactory& Instance();
};
