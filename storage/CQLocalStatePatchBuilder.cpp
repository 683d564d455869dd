#include "storage/CQLocalStatePatchBuilder.h"

#include "base/log/OrnLog.h"
#include "storage/CQChangeKind.h"

#include <initializer_list>
#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{3F6B2A91-D47C-4E58-9A1D-B28C05E7F4A6}";

namespace {

constexpr std::uint32_t kUpdate = static_cast<std::uint32_t>(CQChangeKind::Update);

// Clears the output and makes it the top of an Update patch.
void Reset(CQDataNode& out)
{
    out.children.clear();
    out.revision = 1;
    out.type = kUpdate;
}

// The child `key` of `parent`, made (revision 1, kind Update) when absent.
OrnCode Child(CQDataNode& parent, std::u16string_view key, CQDataNode** child)
{
    const auto present = parent.children.find(key);
    if (present != parent.children.end()) {
        *child = &present->second;
        return rc::Ok;
    }
    CQDataNode fresh;
    fresh.type = kUpdate;
    CQDataNodeMap::iterator position;
    const OrnCode code = CQDataNode::SetChild(parent.children, key, fresh, &position);
    if (OrnFailed(code)) {
        return code;
    }
    *child = &position->second;
    return rc::Ok;
}

// Walks (and makes) the path below `node`, leaving `node` at its end.
OrnCode Path(CQDataNode*& node, std::initializer_list<std::u16string_view> keys)
{
    for (const std::u16string_view key : keys) {
        const OrnCode code = Child(*node, key, &node);
        if (OrnFailed(code)) {
            return code;
        }
    }
    return rc::Ok;
}

// A scalar member: the node `key` with one child keyed by the value.
OrnCode Scalar(CQDataNode& parent, std::u16string_view key, std::u16string_view value)
{
    CQDataNode* node = &parent;
    return Path(node, {key, value});
}

} // namespace

OrnCode CQLocalStatePatchBuilder::SetInternetState(CQDataNode& out, bool online)
{
    ORN_LOG_VERBOSE(m_logger, online);
    Reset(out);
    CQDataNode* local = &out;
    OrnCode code = Path(local, {u"qev", u"devices", u"local", u"local_data", u"local_data"});
    if (OrnSucceeded(code)) {
        code = Scalar(*local, u"id", u"local_data");
    }
    CQDataNode* network = local;
    if (OrnSucceeded(code)) {
        code = Path(network, {u"network_state", u"network_state"});
    }
    if (OrnSucceeded(code)) {
        code = Scalar(*network, u"id", u"network_state");
    }
    if (OrnSucceeded(code)) {
        code = Scalar(*network, u"internet_state", online ? u"online" : u"offline");
    }
    return code;
}
