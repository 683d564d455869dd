// Sets the process's umask for one scope (tests that show a mode does not
// depend on it). The umask is process-wide: not for threaded tests.
#pragma once

#include <sys/stat.h>

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t m_old;
};
