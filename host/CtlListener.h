// qevctl's listening peer: a connection on the host channel that listens as
// one client id (as the peers 100 and 200 do), takes every notification id
// and every request id of the table, and prints what arrives. Requests are
// answered "not handled" (0xE001003C): the peer only watches.
#pragma once

#include "base/core/ResultCodes.h"
#include "host/CtlClient.h"

#include <cstdint>
#include <memory>
#include <string>

class CtlListener {
public:
    CtlListener();
    ~CtlListener();
    CtlListener(const CtlListener&) = delete;
    CtlListener& operator=(const CtlListener&) = delete;

    // Connects to the machine's broker and starts listening; `print` is
    // called on delivery threads, one call at a time.
    [[nodiscard]] OrnCode Start(std::uint32_t address, CtlPrinter print);
    // Ends every registration and the connection.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
