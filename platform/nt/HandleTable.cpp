/*
 * Maps numeric handles to shared objects in one process-wide table behind a single mutex.
 * Inserting gives the table one reference, looking up hands out another, and closing drops the
 * table's own, so an object lives on while a caller still holds it.
 */
#include "platform/nt/HandleTable.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

namespace nt {
namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 0x100;
};

Table& TheTable()
{
    static Table* table = new Table; // never destroyed: threads may close handles during exit
    return *table;
}

} // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    if (!object) {
        return nullptr;
    }
    Table& t = TheTable();
    try {
        std::lock_guard<std::mutex> hold(t.lock);
        const std::uintptr_t value = t.next;
        t.objects.emplace(value, std::move(object));
        // Advances only after the insert succeeded, so running out of memory uses up no number:
        // 0x100, then 0x104.
        t.next += 4;
        return reinterpret_cast<HANDLE>(value);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // The reference is copied while the lock is held, so a concurrent NtClose cannot free the
    // object in between.
    return it == t.objects.end() ? nullptr : it->second;
}

std::size_t OpenHandleCount()
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.objects.size();
}

} // namespace nt

NTSTATUS NtClose(HANDLE handle)
{
    std::shared_ptr<nt::KernelObject> object;
    {
        nt::Table& t = nt::TheTable();
        std::lock_guard<std::mutex> hold(t.lock);
        auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == t.objects.end()) {
            return nt::STATUS_INVALID_HANDLE;
        }
        // Moved out so that erasing runs no destructor under the lock; std::mutex is not
        // recursive, and a destructor that closes another handle would deadlock.
        object = std::move(it->second);
        t.objects.erase(it);
    }
    // The object dies here, outside the table's lock, unless a wait still uses it.
    return nt::STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle)
{
    return NtClose(handle);
}
