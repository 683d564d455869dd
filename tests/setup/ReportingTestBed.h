// A machine root with the usage-reporting stub installed next to the
// module as "ornrepliba.dll", and the stub's call record.
#pragma once

#include "base/components/OwnModuleFolder.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace localsvctest {

// Built with the platform (platform/reporting/stub).
inline constexpr char kReportingStub[] = QEV_BINARY_DIR "/platform/reporting/stub/libornrepliba_stub.so";

// Only one bed may be alive at a time: the machine root, the module folder and the environment
// variables belong to the whole process, and the destructor clears them instead of restoring
// earlier values.
class ReportingTestBed {
public:
    explicit ReportingTestBed(bool installLibrary = true)
    {
        machine::SetMachineRootForTesting(m_root.Path());
        std::filesystem::create_directories(ModuleFolder());
        SetOwnModuleFolderForTesting(u"C:\\mod");
        // Without the library the module folder still exists but is empty, which gives a test the
        // case of a missing library.
        if (installLibrary) {
            std::filesystem::copy_file(kReportingStub, ModuleFolder() + "/ornrepliba.dll");
        }
        setenv("QEV_TEST_REPORTING_LOG", LogFile().c_str(), 1);
        // Drops values inherited from the shell or an earlier test. A test that wants either one
        // sets it after making the bed.
        unsetenv("QEV_TEST_REPORTING_MACHINE_ID");
        unsetenv("QEV_TEST_REPORTING_FAIL");
    }
    ~ReportingTestBed()
    {
        unsetenv("QEV_TEST_REPORTING_LOG");
        unsetenv("QEV_TEST_REPORTING_MACHINE_ID");
        unsetenv("QEV_TEST_REPORTING_FAIL");
        SetOwnModuleFolderForTesting(u"");
        machine::SetMachineRootForTesting("");
    }
    std::string ModuleFolder() const { return m_root.Path() + "/drive_c/mod"; }
    std::string LogFile() const { return m_root.Path() + "/reporting-calls.log"; }
    std::string LockFile() const
    {
        return m_root.Path() + "/run/mutex/FE2C94B9-9EE2-4EBB-91A8-5C5410D6779D.lock";
    }
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        // The file is read afresh on each call, and one not yet written gives an empty list.
        std::ifstream f(LogFile());
        for (std::string line; std::getline(f, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // Calls whose record starts with the word.
    int Count(const std::string& word) const
    {
        int n = 0;
        for (const std::string& line : Calls()) {
            // Matches a whole first word: "init" counts "init" and "init a b" but not
            // "initialize".
            if (line == word || line.rfind(word + " ", 0) == 0) {
                ++n;
            }
        }
        return n;
    }

private:
    TempDir m_root;
};

} // namespace localsvctest
