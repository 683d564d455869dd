// The user profiles of the machine: (security identifier, profile folder)
// pairs from the subkeys of the registry's profile list. Subkeys that cannot
// be opened or have no "ProfileImagePath" are skipped; the folder comes with
// its environment references expanded.
#pragma once

#include "base/strings/IOrnStringPairEnumerator.h"

#include <memory>
#include <vector>

class OrnBasWinRegistryHandle;

class OrnProfileListEnumerator : public IOrnStringPairEnumerator {
public:
    static constexpr const char16_t* kListKey = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

    // A new enumerator at the first profile, into `holder` (a previous one is
    // deleted). Fails, leaving the holder as it was, when the list key is
    // missing or holds no usable profile (0xE001000E).
    [[nodiscard]] static OrnCode Create(std::unique_ptr<IOrnStringPairEnumerator>& holder);

    ~OrnProfileListEnumerator() override;
    [[nodiscard]] OrnCode Current(StringPair& out) override;
    [[nodiscard]] OrnCode Next() override;
    [[nodiscard]] OrnCode Reset() override;

private:
    // The subkey names of the list key, shared with whoever forwards to them.
    struct SubkeyNames {
        std::vector<std::u16string> names;
        std::size_t position = 0;
        [[nodiscard]] OrnCode CurrentName(OrnWideString& out) const;
        [[nodiscard]] OrnCode MoveNext();
        [[nodiscard]] OrnCode MoveFirst();
    };

    OrnProfileListEnumerator();
    [[nodiscard]] OrnCode FindEntry();

    std::unique_ptr<OrnBasWinRegistryHandle> m_listKey;
    std::shared_ptr<SubkeyNames> m_subkeys;
    StringPair m_current;
};
