// Answers whether the host's on/off state service is on (state 1).
#pragma once

class IQHostServiceState {
public:
    virtual ~IQHostServiceState() = default;
    virtual bool IsOn() = 0;
};
