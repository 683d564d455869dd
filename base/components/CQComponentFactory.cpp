/*
 * Keeps a factory's atomic reference count and tells the caller when the last reference was
 * dropped.
 */
#include "base/components/CQComponentFactory.h"

void CQComponentFactory::AddRef() noexcept { m_refCount.fetch_add(1, std::memory_order_relaxed); }

// fetch_sub returns the count before the subtraction, so 1 means none is left. The acquire-release
// order makes the other holders' writes visible before the object is deleted.
bool CQComponentFactory::DropRef() noexcept { return m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1; }
