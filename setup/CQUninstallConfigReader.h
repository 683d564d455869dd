// Reads the candidate ids of the uninstall list: the entry "uninstall.cfg"
// of the signed archive "cfg.zip", as UTF-8 lines (a byte-order mark is
// skipped; lines end with CR LF, a lone LF or a lone CR; a final line end
// adds no empty line). No trimming, no comments: every line is one id.
// The archive is opened and verified anew on every call.
//
// Counted; any thread may call; one critical section serialises reading.
// Failures: the archive's code (missing, badly signed, no such entry),
// 0xE0010045 for text that ends inside a character, 0xE0010001.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/sync/OrnCriticalSection.h"
#include "platform/framework/log/OrnLogger.h"
#include "setup/CQUninstallConfigReaderFactory.h"

#include <string>
#include <vector>

class CQUninstallConfigReader final : public OrnRefCounted<IOrnRefCounted> {
public:
    static constexpr char16_t kEntryName[] = u"uninstall.cfg";

    // The factory is required (0xE0010002).
    CQUninstallConfigReader(CQUninstallConfigReaderFactory* factory, OrnLogger* logger);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // Appends the entry's lines to `lines`; on failure the lines appended
    // by this call are taken out again.
    [[nodiscard]] virtual OrnCode ReadLines(std::vector<std::u16string>& lines);

private:
    ~CQUninstallConfigReader() override = default;

    OrnCode m_status = rc::Ok;
    CQUninstallConfigReaderFactory* m_factory;
    OrnLogger* m_logger;
    OrnCriticalSection m_lock;
};

// Creates a reader over the process's factory; a failed construction is
// released and its status returned.
[[nodiscard]] OrnCode CreateUninstallConfigReader(CQUninstallConfigReaderFactory* factory, OrnLogger* logger,
                                                  CQUninstallConfigReader** out);
