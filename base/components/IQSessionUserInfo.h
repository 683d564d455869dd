// The session user tracker's answer to "who is the interactive user": the
// account text of the active session's user and whether that session is a
// remote one. The cloud link reads it after every synchronisation. Any
// thread; GetUser answers 0 or the failure (the text is then left alone).
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"

class IQSessionUserInfo {
public:
    virtual ~IQSessionUserInfo() = default;
    [[nodiscard]] virtual OrnCode GetUser(OrnWideString& out) = 0;
    virtual bool IsRemoteSession() = 0;
};
