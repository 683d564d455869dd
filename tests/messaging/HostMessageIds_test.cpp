// The message table against the router's lists and the owners' subscription
// lists read from it.
#include "messaging/HostMessageIds.h"
#include "messaging/IQHostMessageSinks.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using O = QevMessageOwner;
using K = QevMessageKind;

// The owners that serve ids; Sent and Unused are left out on purpose. A new serving owner needs an
// entry here and a case in Owned, or its ids are counted 0 times where the table demands 1.
const O kComponents[] = {O::UiRequestService, O::InstallerModeService, O::InstallExecutor,
                         O::CloudCore,        O::AppActionsHandler,    O::CampaignEngine};

// The rows are pointers into the table itself, not copies.
std::vector<const QevHostMessageInfo*> Table()
{
    std::uint32_t count = 0;
    const QevHostMessageInfo* all = QevHostMessages(&count);
    std::vector<const QevHostMessageInfo*> rows;
    for (std::uint32_t i = 0; i < count; ++i) {
        rows.push_back(&all[i]);
    }
    return rows;
}

// The lists the components subscribe, as they read them.
std::vector<std::uint32_t> Owned(O owner, K kind)
{
    // The owner and kind are template arguments of the lists and must be known at compile time, so
    // the switch turns the runtime values into one instantiation each. The lambda copies whichever
    // list it gets into a common type.
    auto v = [](const auto& ids) { return std::vector<std::uint32_t>(ids.begin(), ids.end()); };
    const bool n = kind == K::Notification;
    switch (owner) {
    case O::UiRequestService:
        return n ? v(kQevOwnedIds<O::UiRequestService, K::Notification>)
                 : v(kQevOwnedIds<O::UiRequestService, K::Request>);
    case O::InstallerModeService:
        return n ? v(kQevOwnedIds<O::InstallerModeService, K::Notification>)
                 : v(kQevOwnedIds<O::InstallerModeService, K::Request>);
    case O::InstallExecutor:
        return n ? v(kQevOwnedIds<O::InstallExecutor, K::Notification>)
                 : v(kQevOwnedIds<O::InstallExecutor, K::Request>);
    case O::CloudCore:
        return n ? v(kQevOwnedIds<O::CloudCore, K::Notification>) : v(kQevOwnedIds<O::CloudCore, K::Request>);
    case O::AppActionsHandler:
        return n ? v(kQevOwnedIds<O::AppActionsHandler, K::Notification>)
                 : v(kQevOwnedIds<O::AppActionsHandler, K::Request>);
    case O::CampaignEngine:
        return n ? v(kQevOwnedIds<O::CampaignEngine, K::Notification>)
                 : v(kQevOwnedIds<O::CampaignEngine, K::Request>);
    default:
        // An owner without a case has no list, which the ownership test then sees as ids that
        // nobody subscribes.
        return {};
    }
}

TEST(HostMessageIds, TableAgreesWithTheRouterLists)
{
    std::map<std::uint32_t, K> routed;
// The list macros apply the macro they are given to each entry. Only the id and the kind are used
// here; the other parameters just have to be accepted.
#define QEV_ROUTED_NOTIFICATION(id, method, Payload) routed.emplace(id, K::Notification);
#define QEV_ROUTED_REQUEST(id, method, RequestRecord, ReplyRecord) routed.emplace(id, K::Request);
    QEV_HOST_NOTIFICATIONS(QEV_ROUTED_NOTIFICATION)
    QEV_HOST_REQUESTS(QEV_ROUTED_REQUEST)
#undef QEV_ROUTED_NOTIFICATION
#undef QEV_ROUTED_REQUEST
    std::map<std::uint32_t, K> tabled;
    std::set<std::string> names;
    for (const QevHostMessageInfo* m : Table()) {
        tabled.emplace(m->id, m->kind);
        // Must stop the test on null, because the next lines build a std::string from the name.
        ASSERT_NE(m->name, nullptr) << m->id;
        EXPECT_FALSE(std::string(m->name).empty()) << m->id;
        EXPECT_TRUE(names.insert(m->name).second) << "two ids named " << m->name;
    }
    // Comparing whole maps finds an id missing on either side as well as one whose kind differs.
    EXPECT_EQ(tabled, routed);
}

// Each id served here has exactly one owner, and the owners' lists together
// are exactly the served ids: no id is subscribed twice (a second handler
// registration of a request fails the second component's Start) and none
// is left out.
TEST(HostMessageIds, EveryServedIdHasExactlyOneOwningList)
{
    std::map<std::uint32_t, int> listed;
    for (const O owner : kComponents) {
        for (const K kind : {K::Notification, K::Request}) {
            const std::vector<std::uint32_t> ids = Owned(owner, kind);
            std::set<unsigned> orders;
            for (const std::uint32_t id : ids) {
                // Counted across all owners and both kinds, so an id in two lists reaches 2 and
                // fails the check at the end.
                ++listed[id];
                const QevHostMessageInfo* m = FindHostMessageInfo(id);
                ASSERT_NE(m, nullptr) << id;
                EXPECT_EQ(m->owner, owner) << id;
                EXPECT_EQ(m->kind, kind) << id;
                // Equal order values collapse in the set: three ids with orders 1, 2 and 2 leave
                // two entries, and the sizes differ.
                orders.insert(m->order);
            }
            EXPECT_EQ(orders.size(), ids.size()) << "subscription order is ambiguous";
        }
    }
    for (const QevHostMessageInfo* m : Table()) {
        const bool served = m->owner != O::Sent && m->owner != O::Unused;
        // Looking up an id that was not listed yields 0. So 12501, owned by InstallExecutor, has
        // to give 1, while 11203, which is Unused, has to give 0.
        EXPECT_EQ(listed[m->id], served ? 1 : 0) << m->id;
    }
}

// The owners and the ids the module sends, as the code has them (the
// components' Start and the proxies).
TEST(HostMessageIds, OwnersAsTheCodeHasThem)
{
    // Written out by hand instead of being derived from the table, so moving an id to another
    // owner means changing it here as well. The sets hold 50 ids in all.
    const std::map<O, std::set<std::uint32_t>> expected = {
        {O::UiRequestService, {11401, 12401, 12402, 12403, 12404, 12417, 12421, 12426}},
        {O::InstallerModeService, {11201, 11202, 12201, 12202, 12203, 12204, 12205, 12206, 12207}},
        {O::InstallExecutor, {12501}},
        {O::CloudCore,
         {11402, 12405, 12406, 12407, 12408, 12409, 12410, 12411, 12412, 12413, 12414, 12415, 12416, 12427}},
        {O::AppActionsHandler, {12418, 12419, 12420}},
        {O::CampaignEngine, {12422, 12423, 12424, 12425}},
        {O::Sent, {11101, 11102, 11103, 11301, 12101, 12102, 12301, 12302}},
        {O::Unused, {1, 2, 11203}},
    };
    std::map<O, std::set<std::uint32_t>> actual;
    for (const QevHostMessageInfo* m : Table()) {
        actual[m->owner].insert(m->id);
    }
    EXPECT_EQ(actual, expected);
}

} // namespace
