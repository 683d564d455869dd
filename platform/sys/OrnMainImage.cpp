/*
 * Reads the kernel's /proc/self/exe link and has ProcessTable turn the path into its display form;
 * the output is written only on success.
 */
#include "platform/sys/OrnMainImage.h"

#include "platform/codes/OrnCodeList.h"
#include "platform/machine/ProcessTable.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

std::int32_t OrnBasGetMainImagePath(std::u16string& out)
{
    char buffer[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return orncode::NoValidHandle; // no image to name
    }
    // readlink writes no terminator, so the returned count sets the length.
    out = machine::ProcessTable::DisplayPath(std::string(buffer, static_cast<std::size_t>(n)));
    return 0;
}
