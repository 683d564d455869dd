// Helpers of the storage tests: a fresh machine root per test and readable
// dumps of detached trees.
#pragma once

#include "document/CQDataNode.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Points the machine at a scratch folder for the test's lifetime.
class ScratchMachine {
public:
    ScratchMachine() { machine::SetMachineRootForTesting(m_root.Path()); }
    ~ScratchMachine() { machine::SetMachineRootForTesting(""); }
    const std::string& Root() const { return m_root.Path(); }

private:
    TempDir m_root;
};

inline std::string Narrow(std::u16string_view text)
{
    std::string out;
    for (const char16_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// Every node below the top as "path kind revision", depth first in key order.
inline void FlattenTree(const CQDataNode& node, const std::string& path, std::vector<std::string>& out)
{
    for (const auto& [key, child] : node.children) {
        const std::string here = path.empty() ? Narrow(key) : path + "/" + Narrow(key);
        out.push_back(here + " " + std::to_string(child.type) + " " + std::to_string(child.revision));
        FlattenTree(child, here, out);
    }
}

inline std::vector<std::string> Flatten(const CQDataNode& node)
{
    std::vector<std::string> out;
    FlattenTree(node, "", out);
    return out;
}

// Only the paths, without kinds and revisions.
inline std::vector<std::string> Paths(const CQDataNode& node)
{
    std::vector<std::string> out;
    for (const std::string& line : Flatten(node)) {
        // The path may hold blanks: cut the kind and the revision off the end.
        const auto revision = line.rfind(' ');
        out.push_back(line.substr(0, line.rfind(' ', revision - 1)));
    }
    return out;
}

// Builds a tree from lines "a/b/c" or "a/b/c kind revision": each line makes
// the path (missing nodes get kind `defaultKind`, revision 1) and sets the
// last node's kind and revision when given.
inline CQDataNode Tree(std::initializer_list<std::string> lines, std::uint32_t defaultKind = 2)
{
    CQDataNode top;
    top.type = defaultKind;
    for (const std::string& line : lines) {
        std::string path = line;
        int kind = -1;
        long long revision = -1;
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            path = line.substr(0, space);
            const std::string rest = line.substr(space + 1);
            const auto second = rest.find(' ');
            kind = std::stoi(rest.substr(0, second));
            if (second != std::string::npos) {
                revision = std::stoll(rest.substr(second + 1));
            }
        }
        CQDataNode* node = &top;
        std::size_t start = 0;
        while (start <= path.size()) {
            auto slash = path.find('/', start);
            if (slash == std::string::npos) {
                slash = path.size();
            }
            std::u16string key;
            for (std::size_t i = start; i < slash; ++i) {
                key += static_cast<char16_t>(path[i]);
            }
            if (key == u"<empty>") {
                key.clear();
            }
            auto it = node->children.find(key);
            if (it == node->children.end()) {
                CQDataNode fresh;
                fresh.type = defaultKind;
                it = node->children.emplace(key, std::move(fresh)).first;
            }
            node = &it->second;
            start = slash + 1;
        }
        if (kind >= 0) {
            node->type = static_cast<std::uint32_t>(kind);
        }
        if (revision >= 0) {
            node->revision = static_cast<std::uint64_t>(revision);
        }
    }
    return top;
}

// Builds a tree from several lines as Tree does, merged into one; a later
// line naming an existing leaf sets its kind and revision.
inline CQDataNode TreeOf(const std::vector<std::string>& lines)
{
    CQDataNode top;
    top.type = 2;
    for (const std::string& line : lines) {
        CQDataNode one = Tree({line});
        // Merge the one-line tree into top, later lines refining earlier ones.
        std::function<void(CQDataNode&, const CQDataNode&)> merge = [&](CQDataNode& to, const CQDataNode& from) {
            for (const auto& [key, child] : from.children) {
                auto it = to.children.find(key);
                if (it == to.children.end()) {
                    it = to.children.emplace(key, child).first;
                    continue;
                }
                if (child.children.empty()) {
                    it->second.type = child.type;
                    it->second.revision = child.revision;
                }
                merge(it->second, child);
            }
        };
        merge(top, one);
    }
    return top;
}
