// The setup action handler's view for the installer-mode service: the
// answers to a list of application actions (request 12203) and the
// uninstall list. Any thread may call; each call works on its own values.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/sys/IOrnString.h"

#include <string>
#include <string_view>
#include <vector>

class IQInstallerModeActions {
public:
    virtual ~IQInstallerModeActions() = default;
    // `text`: a JSON array of actions. The answers (one JSON array, one
    // element per action in input order) replace `output`. Fails, writing
    // nothing, when the text is not JSON (the parser's code), is not an
    // array, or is out of the handler's bounds (0xE0010045).
    [[nodiscard]] virtual OrnCode HandleActions(std::u16string_view text, IOrnString& output) = 0;
    // Appends the names of the uninstall candidates known to the document.
    [[nodiscard]] virtual OrnCode GetUninstallList(std::vector<std::u16string>& names) = 0;
};
