/*
 * Finds the interpreter once per process: a path remembered in the cache directory is used if it
 * is still runnable, otherwise python3 is asked for its own executable and the answer is stored
 * for later processes.
 */
#include "tests/common/PythonPath.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <stdlib.h>
#include <unistd.h>

namespace {

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

bool Runnable(const std::string& path)
{
    // Demands an absolute path, so an empty cache file or stray output is turned down.
    return !path.empty() && path.front() == '/' && ::access(path.c_str(), X_OK) == 0;
}

std::string AskPython3()
{
    FILE* pipe = ::popen("python3 -c 'import sys; print(sys.executable)' 2>/dev/null", "r");
    if (pipe == nullptr) {
        return "";
    }
    std::string out;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    // A non-zero exit status discards whatever was printed.
    return ::pclose(pipe) == 0 ? Trimmed(out) : "";
}

// Written to a temporary file and renamed into place, so a parallel test
// process reads either nothing or the whole path.
void Remember(const std::filesystem::path& file, const std::string& path)
{
    std::error_code ec;
    // Errors are ignored here: without the directory mkstemp fails, and the path simply goes
    // unremembered.
    std::filesystem::create_directories(file.parent_path(), ec);
    // Next to the target, so the rename stays within one directory; mkstemp replaces the X's in
    // this string.
    std::string temp = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return;
    }
    const bool written = ::write(fd, path.data(), path.size()) == static_cast<ssize_t>(path.size());
    ::close(fd);
    if (!written || std::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
    }
}

std::string FindPython()
{
    const std::filesystem::path file = std::filesystem::path(QEV_TEST_CACHE_DIR) / "python-executable";
    std::ifstream in(file, std::ios::binary);
    const std::string cached =
        Trimmed(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    if (Runnable(cached)) {
        return cached;
    }
    const std::string asked = AskPython3();
    if (!Runnable(asked)) {
        // The fallback is not remembered, so the next process asks again.
        return "python3";
    }
    Remember(file, asked);
    return asked;
}

} // namespace

const std::string& PythonPath()
{
    static const std::string path = FindPython();
    return path;
}

std::string PythonCommand()
{
    return "'" + PythonPath() + "'";
}
