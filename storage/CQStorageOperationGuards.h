// What every storage operation holds for its run: the store's critical
// section, and the notifier suspended around a change of the live document.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQChangeNotifier.h"
#include "document/CQDocStore.h"

namespace storageops {

// Holds the store's critical section for one operation.
class StoreLock {
public:
    explicit StoreLock(CQDocStore& store) : m_store(store)
    {
        const OrnCode code = m_store.criticalSection.Enter();
        m_code = code == OrnCodeFromHex(0x80000005) ? rc::BufferTooSmall : code;
    }
    ~StoreLock()
    {
        if (OrnSucceeded(m_code)) {
            (void)m_store.criticalSection.Leave();
        }
    }
    [[nodiscard]] OrnCode Code() const { return m_code; }

private:
    CQDocStore& m_store;
    OrnCode m_code;
};

// Suspends the notifier for one change of the live document.
class NotifierBracket {
public:
    explicit NotifierBracket(CQChangeNotifier* notifier) : m_notifier(notifier)
    {
        if (m_notifier != nullptr && OrnFailed(m_notifier->Suspend())) {
            m_notifier = nullptr;
        }
    }
    ~NotifierBracket()
    {
        if (m_notifier != nullptr) {
            m_notifier->Resume();
        }
    }

private:
    CQChangeNotifier* m_notifier;
};

} // namespace storageops
