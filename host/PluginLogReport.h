// The module's own account of a failed start: its loggers write records to
// the machine's log folder; the host makes sure the plug-in's log
// configuration asks for error records and, after a failed start, shows the
// error records written since it marked the record files.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class PluginLogReport {
public:
    static constexpr const char16_t* kConfigFileName = u"qsvcplglog.cfg";
    static constexpr std::int32_t kErrorLevel = 400000;

    // Writes the default plug-in log configuration into the machine's log
    // configuration folder when the file is absent (an existing file is left
    // as it is). `written` tells whether it was written.
    [[nodiscard]] static OrnCode EnsureConfiguration(std::string& path, bool& written);

    // Remembers the current end of every record file in the log folder.
    [[nodiscard]] OrnCode Mark();
    // Error-level records written since Mark, one per line, in the form
    // "<source file id>:<line>\t<arguments...>".
    [[nodiscard]] OrnCode ErrorRecordsSinceMark(std::vector<std::string>& records);

    // The record folder (POSIX path) and the text of the default
    // configuration, for tests.
    [[nodiscard]] static OrnCode RecordFolder(std::string& folder);
    static const char* DefaultConfiguration();

private:
    std::string m_folder;
    std::map<std::string, std::uint64_t> m_ends;
};
