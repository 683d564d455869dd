// Sections and views of files. A view is not a memory mapping: its bytes
// are read into an owned buffer when it is mapped and written back when a
// writable view is flushed, so a file that shrinks under a view gives an
// error status, never a bus error.
#pragma once

#include "platform/nt/NtFile.h"

#include <cstdint>

struct NtSectionObject;
using NtSectionHandle = NtSectionObject*;

namespace ntfile {

constexpr std::uint32_t PAGE_READONLY = 2;
constexpr std::uint32_t PAGE_READWRITE = 4;

// Allocation granularity and page size of the simulated machine.
constexpr std::uint32_t kAllocationGranularity = 65536;
constexpr std::uint32_t kPageSize = 4096;

[[nodiscard]] NTSTATUS QueryBasicSystemInformation(std::uint32_t* allocationGranularity,
                                                   std::uint32_t* pageSize);

// A section over the file's current size. PAGE_READWRITE needs a handle
// with write rights (else STATUS_ACCESS_DENIED). The section keeps its own
// reference to the file, so it outlives the file handle.
[[nodiscard]] NTSTATUS CreateSection(NtSectionHandle* section, NtFileHandle file, std::uint32_t protection);
[[nodiscard]] NTSTATUS CloseSection(NtSectionHandle section);
[[nodiscard]] NTSTATUS QuerySectionSize(NtSectionHandle section, std::uint64_t* size);

// Maps `*viewSize` bytes from `offset` (a multiple of the granularity); a
// size of 0 maps up to the section's size. The window must lie inside the
// section (STATUS_INVALID_PARAMETER); when the file has become shorter than
// the window, STATUS_IN_PAGE_ERROR.
[[nodiscard]] NTSTATUS MapViewOfSection(NtSectionHandle section, std::uint64_t offset,
                                        std::uint64_t* viewSize, void** base);
// Writes a writable view back to the file. A file that has shrunk below the
// window gives STATUS_IN_PAGE_ERROR; a base that is not a view gives
// STATUS_NOT_MAPPED_DATA.
[[nodiscard]] NTSTATUS FlushViewOfSection(void* base);
[[nodiscard]] NTSTATUS UnmapViewOfSection(void* base);

} // namespace ntfile
