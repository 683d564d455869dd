/*
 * Keeps one framework object for the process and publishes it and its two utilities through atomic
 * pointers. Creation and release run under one mutex, while the getters only load a pointer.
 * Nothing counts the readers, so the release must wait until no thread still uses a pointer it got
 * from a getter.
 */
#include "base/components/OrnFrameworkObject.h"

#include "platform/framework/OrnBasObjectFactory.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_lock;
IOrnFrameworkObject* g_object = nullptr;
IOrnBasObjectFactory3* g_factory = nullptr;
// Read without the lock by every thread once set.
std::atomic<IOrnObjectCreator*> g_objectCreator{nullptr};
std::atomic<IOrnStringUtils*> g_stringUtils{nullptr};
std::atomic<IOrnFrameworkObject*> g_published{nullptr};

const ComponentDescriptor kFrameworkDescriptor{u"Framework", u"1", u"orncmla", &kIidOrnFrameworkObject};

// The caller holds g_lock. The published pointers are cleared before the objects go, so later
// getter calls see null. Each part is checked by itself because InitFrameworkObject also calls
// this after stopping halfway.
void ReleaseLocked()
{
    g_objectCreator.store(nullptr);
    g_stringUtils.store(nullptr);
    g_published.store(nullptr);
    if (g_object != nullptr) {
        g_object->Release();
        g_object = nullptr;
    }
    if (g_factory != nullptr) {
        g_factory->Release();
        g_factory = nullptr;
    }
}

} // namespace

OrnCode InitFrameworkObject()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_object != nullptr) {
        return rc::Ok;
    }
    OrnCode code = GetOrnBasObjectFactory(3, &g_factory);
    void* object = nullptr;
    if (OrnSucceeded(code)) {
        code = g_factory->CreateFromDescriptor(kFrameworkDescriptor, &object);
    }
    if (OrnSucceeded(code)) {
        g_object = static_cast<IOrnFrameworkObject*>(object);
        IOrnObjectCreator* files = nullptr;
        IOrnStringUtils* strings = nullptr;
        code = g_object->GetObjectCreator(&files);
        if (OrnSucceeded(code)) {
            // Visible to readers at once, before the string utilities are known; if the next step
            // fails, ReleaseLocked takes it back.
            g_objectCreator.store(files);
            code = g_object->GetStringUtils(&strings);
        }
        if (OrnSucceeded(code)) {
            g_stringUtils.store(strings);
            g_published.store(g_object);
        }
    }
    if (OrnFailed(code)) {
        // Resets g_object to null as well, so a later call tries again from the start.
        ReleaseLocked();
    }
    return code;
}

void ReleaseFrameworkObject()
{
    std::lock_guard<std::mutex> guard(g_lock);
    ReleaseLocked();
}

IOrnFrameworkObject* OrnFrameworkObject()
{
    return g_published.load();
}
IOrnObjectCreator* OrnObjectCreator()
{
    return g_objectCreator.load();
}
IOrnStringUtils* OrnStringUtils()
{
    return g_stringUtils.load();
}
