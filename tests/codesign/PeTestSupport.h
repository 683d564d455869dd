// Real PE images for the PE reader and handler tests: a small DLL built
// once per build tree with the mingw-w64 cross compilers, as PE32 (i686) and
// PE32+ (x86_64), plus little-endian patch helpers for crafted copies.
#pragma once

#include "tests/codesign/CodesignTestSupport.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace petest {

// The folder holding a32.dll (PE32) and a64.dll (PE32+).
inline const std::string& DllDir()
{
    static const std::string dir = codesigntest::CachedShellDir("dll", R"(
cat > m.c <<'X'
__declspec(dllexport) int qev_answer(int x) { return x * 7 + 1; }
__declspec(dllexport) const char* qev_name(void) { return "qev test module"; }
X
i686-w64-mingw32-gcc -shared -O1 -s -o a32.dll m.c
x86_64-w64-mingw32-gcc -shared -O1 -s -o a64.dll m.c
)");
    return dir;
}

inline std::vector<std::uint8_t> Dll(bool plus)
{
    return codesigntest::ReadBytes(DllDir() + (plus ? "/a64.dll" : "/a32.dll"));
}

inline std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    std::uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    std::memcpy(b.data() + at, &v, 2);
}

inline std::size_t PeOffset(const std::vector<std::uint8_t>& b)
{
    return Get32(b, 60);
}

// Offset of the first section header.
inline std::size_t SectionTable(const std::vector<std::uint8_t>& b)
{
    const std::size_t p = PeOffset(b);
    return p + 24 + Get16(b, p + 20);
}

} // namespace petest
