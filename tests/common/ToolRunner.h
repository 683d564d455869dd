// Runs an outside tool (python3, bzip2, sha256sum...) as an independent
// oracle: feeds it bytes on stdin and returns what it wrote to stdout.
#pragma once

#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

struct ToolResult {
    int exitCode = -1;
    std::vector<std::uint8_t> out;
};

inline ToolResult RunTool(const std::string& command, const std::vector<std::uint8_t>& input = {})
{
    TempDir dir;
    const std::string in = dir.Path() + "/in";
    const std::string out = dir.Path() + "/out";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    const int status = std::system((command + " < '" + in + "' > '" + out + "'").c_str());
    ToolResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream f(out, std::ios::binary);
    result.out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return result;
}

// A Python program given inline; stdin and stdout are binary.
inline ToolResult RunPython(const std::string& program, const std::vector<std::uint8_t>& input = {})
{
    TempDir dir;
    const std::string script = dir.Path() + "/p.py";
    {
        std::ofstream f(script);
        f << "import sys, struct\nsys.stdout = sys.stdout.buffer\ndata = sys.stdin.buffer.read()\n"
          << program;
    }
    return RunTool(PythonCommand() + " '" + script + "'", input);
}

// Reads a file as another local user ("nobody", uid 65534) with cat under
// setpriv: exit code 0 and the bytes when that user may read it. Only root
// can act as another user.
inline ToolResult ReadAsOtherUser(const std::string& path)
{
    return RunTool("setpriv --reuid=65534 --regid=65534 --clear-groups cat '" + path + "' 2>/dev/null");
}

inline std::vector<std::uint8_t> Bytes(const std::string& s)
{
    return std::vector<std::uint8_t>(s.begin(), s.end());
}
