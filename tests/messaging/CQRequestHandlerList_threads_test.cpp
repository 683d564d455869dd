/*
 * Tests a list of request handlers in which a registration is a reference-counted object, and
 * releasing it takes its handler out of the list. A dispatch walks a snapshot, so later changes to
 * the list do not alter what it visits. Removal from another thread waits until a running dispatch
 * is over, while removal from inside a dispatch is put off until that dispatch ends. A live
 * registration counts the owner once, so the owner's reference count shows how many are left.
 */
#include "messaging/CQRequestHandlerList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class Owner final : public OrnRefCounted<IOrnRefCounted> {};

class Handler final : public IQRequestHandler {
public:
    void Handle(std::uint32_t, const GUID*, const ornmsg::ConstBytes*, std::uint32_t*, ByteVector*) override {}
};

struct ListFixture : ::testing::Test {
    void SetUp() override
    {
        owner = OrnPtr<Owner>::Adopt(new Owner());
        CQRequestHandlerList* l = nullptr;
        ASSERT_EQ(CQRequestHandlerList::Create(&l, owner.Get(), true, nullptr), rc::Ok);
        // Create hands over a reference, so the pointer adopts it without counting again.
        list = OrnPtr<CQRequestHandlerList>::Adopt(l);
    }
    // The caller must keep the result, since dropping it removes the handler. EXPECT is used
    // because the ASSERT macros return without a value and cannot be used here.
    OrnPtr<CQHandlerRegistration> Add(IQRequestHandler* h)
    {
        CQHandlerRegistration* r = nullptr;
        EXPECT_EQ(list->AddHandler(&r, h), rc::Ok);
        return OrnPtr<CQHandlerRegistration>::Adopt(r);
    }
    std::vector<IQRequestHandler*> Handlers()
    {
        std::vector<IQRequestHandler*> out;
        EXPECT_EQ(ForEachHandler(list.Get(), [&](IQRequestHandler* h) { out.push_back(h); }), rc::Ok);
        return out;
    }
    OrnPtr<Owner> owner;
    OrnPtr<CQRequestHandlerList> list;
};

TEST_F(ListFixture, RefusesBadArgumentsAndASecondOwner)
{
    CQHandlerRegistration* r = nullptr;
    EXPECT_EQ(list->AddHandler(&r, nullptr), rc::BadArgument);
    EXPECT_EQ(list->SetOwner(owner.Get(), true), rc::BadData);
    CQRequestHandlerList* other = nullptr;
    EXPECT_EQ(CQRequestHandlerList::Create(&other, nullptr, true, nullptr), rc::BadArgument);
    Handler h;
    auto reg = Add(&h);
    CQHandlerRegistration* stranger = nullptr;
    // A registration made for the same handler but not added to the list. h is present through
    // reg, so the refusal shows that removal looks for the registration itself and not for its
    // handler.
    ASSERT_EQ(list->CreateRegistration(&stranger, &h, nullptr, owner.Get()), rc::Ok);
    EXPECT_EQ(list->RemoveRegistration(stranger), rc::BadData);
    stranger->Release();
}

TEST_F(ListFixture, SnapshotsKeepTheirHandlersAndRegistrationsCountTheOwner)
{
    Handler a, b;
    auto ra = Add(&a);
    EXPECT_EQ(owner->RefCountForTesting(), 2u);
    CQHandlerListSnapshot* s = nullptr;
    ASSERT_EQ(list->Snapshot(&s), rc::Ok);
    // Added after the snapshot was taken, so s must go on listing a alone, while a fresh dispatch
    // sees both.
    auto rb = Add(&b);
    EXPECT_EQ(s->GetHandlers(), (std::vector<IQRequestHandler*>{&a}));
    s->Release();
    EXPECT_EQ(Handlers(), (std::vector<IQRequestHandler*>{&a, &b}));
    ra = nullptr;
    EXPECT_EQ(Handlers(), (std::vector<IQRequestHandler*>{&b}));
    rb = nullptr;
    EXPECT_TRUE(Handlers().empty());
    EXPECT_EQ(owner->RefCountForTesting(), 1u);
}

TEST_F(ListFixture, RemovalWaitsForADispatchOnAnotherThread)
{
    Handler h;
    auto reg = Add(&h);
    std::mutex lock;
    std::condition_variable cv;
    // All three flags are guarded by lock: inside reports that the dispatch has begun, go lets it
    // end, dispatchOver records that it was let go.
    bool inside = false, go = false, dispatchOver = false;
    std::thread dispatcher([&] {
        EXPECT_EQ(ForEachHandler(list.Get(), [&](IQRequestHandler*) {
            std::unique_lock<std::mutex> g(lock);
            inside = true;
            cv.notify_all();
            cv.wait(g, [&] { return go; });
            dispatchOver = true; // the handler has returned; the snapshot ends next
        }), rc::Ok);
    });
    {
        std::unique_lock<std::mutex> g(lock);
        // Removal may start once the dispatcher is inside the callback; before that there would be
        // no running dispatch to wait for.
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return inside; }));
    }
    // Gives the reference to the remover thread as a raw pointer. reg is empty afterwards and does
    // not release it a second time.
    CQHandlerRegistration* r = reg.Detach();
    std::thread remover([&] {
        r->Release(); // blocks until the dispatch is over
        std::lock_guard<std::mutex> g(lock);
        EXPECT_TRUE(dispatchOver);
    });
    {
        std::lock_guard<std::mutex> g(lock);
        go = true;
        cv.notify_all();
    }
    dispatcher.join();
    remover.join();
    EXPECT_TRUE(Handlers().empty());
}

TEST_F(ListFixture, RemovalFromInsideADispatchOfTheListIsDeferred)
{
    Handler a, b;
    auto ra = Add(&a);
    auto rb = Add(&b);
    std::vector<IQRequestHandler*> seenInside;
    EXPECT_EQ(ForEachHandler(list.Get(), [&](IQRequestHandler* h) {
        if (h == &a) {
            ra = nullptr; // would wait for itself if it were not deferred
            // A nested dispatch takes its own snapshot, which must already leave out a although
            // the outer dispatch is still visiting it.
            seenInside = Handlers();
            EXPECT_EQ(list->SizeForTesting(), 2u); // still held, without its registration
        }
    }), rc::Ok);
    EXPECT_EQ(seenInside, (std::vector<IQRequestHandler*>{&b}));
    // The deferred removal is carried out by the time the outer dispatch returns: the size goes
    // from 2 inside to 1 here.
    EXPECT_EQ(list->SizeForTesting(), 1u);
    EXPECT_EQ(Handlers(), (std::vector<IQRequestHandler*>{&b}));
    EXPECT_EQ(owner->RefCountForTesting(), 2u); // only rb counts it now
}

} // namespace
