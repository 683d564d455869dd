// The loader of the maker's trust library on this host: loads a shared
// library from an absolute path and resolves its exports by name. The
// library is code that runs inside the module with its rights, so it is
// loaded only when the file and every folder from "/" down to it belong to
// root and cannot be written by anyone else (a folder writable by others
// counts only with its sticky bit, as /tmp); nothing is searched for along
// a library path. Links among the folders are resolved first; the folders
// are then opened one by one without following links, the file is opened
// without following a link, all are checked through their descriptors, and
// the system loader maps that open file: nobody can swap a folder or the
// file between the check and the load.
//
// Any thread may call; each successful load is balanced by one unload.
// Codes: 0xE0010002 for a relative or unusable path or a missing argument,
// 0xE001004C for a file or export that does not exist, 0xE0010070 for a
// file (or a link in its place) or folder whose owner or access rights are
// refused, or a library the system loader rejects.
#pragma once

#include <cstdint>

// Windows-form drive paths are taken through the machine's path mapping.
std::int32_t OrnTrustLibraryLoad(const char16_t* path, void** handle);
std::int32_t OrnTrustLibraryGetProc(void* handle, const char* name, void** address);
void OrnTrustLibraryUnload(void* handle);
