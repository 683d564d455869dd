// Told by the session user tracker when the interactive user changes (the
// cloud link implements it). Called on the tracker's notification thread;
// the tracker does not use the answer.
#pragma once

#include "base/core/ResultCodes.h"

class IQSessionUserListener {
public:
    virtual ~IQSessionUserListener() = default;
    // userName: terminated UTF-16 text, never null (empty for no user).
    [[nodiscard]] virtual OrnCode OnSessionUserChanged(const char16_t* userName, bool remoteSession) = 0;
};
