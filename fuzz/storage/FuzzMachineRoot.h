// A scratch machine root for a whole fuzz run (on tmpfs when there is one,
// since every input writes a file), and the posix folder of the data files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/machine/MachineRoot.h"
#include "platform/nt/PathConversion.h"
#include "storage/CQDataFileStore.h"

namespace fuzzroot {

// Sets the machine root once; aborts when no folder can be made.
inline void Start(const char* tag)
{
    std::string shm = std::string("/dev/shm/qev-") + tag + "-XXXXXX";
    std::string tmp = std::string("/tmp/qev-") + tag + "-XXXXXX";
    const char* root = ::mkdtemp(shm.data());
    if (root == nullptr) {
        root = ::mkdtemp(tmp.data());
    }
    if (root == nullptr) {
        std::abort();
    }
    machine::SetMachineRootForTesting(root);
}

// Empties the data-file folder, so that blobs set aside by one input are not
// seen (nor piled up) by the next.
inline void ClearDataFiles(const CQDataFileStore& files)
{
    std::u16string folder;
    std::string posix;
    if (OrnFailed(files.CurrentFolder(folder)) || WindowsPathToPosix(folder, posix) != nt::STATUS_SUCCESS) {
        std::abort();
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(posix, ignored)) {
        std::filesystem::remove(entry.path(), ignored);
    }
}

} // namespace fuzzroot
