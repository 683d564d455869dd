// The Python interpreter that the tests' oracles run under.
#pragma once

#include <string>

// The interpreter that `python3` stands for, asked once per build tree and
// remembered below QEV_TEST_CACHE_DIR: where `python3` is a version
// manager's shim, each start through it costs about a second of CPU, and
// the tests start Python hundreds of times. Falls back to `python3` when it
// cannot be asked.
const std::string& PythonPath();

// PythonPath() quoted for a shell command line.
std::string PythonCommand();
