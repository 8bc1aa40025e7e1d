/* SPDX-License-Identifier: MIT */
// RefCount.h -- intrusive, thread-safe reference counting for shared immutable bodies.
//
// A RefCountObj starts with a count of 0; whoever keeps it first calls AddReference, and
// the object deletes itself (through its virtual destructor) when RemoveReference brings the
// count back to 0. RefCountPtr<T> does that bookkeeping for one pointer.
//
// Counts are atomic, so holders on different threads may take and drop references to one
// object at the same time. Two kinds of object need more than that:
//  - an immortal object (MakeImmortal; the shared empty run) is never freed and its count
//    never moves, so that every thread can share it without touching a common cache line;
//  - an object handed out many times from many threads (a dictionary store whose values are
//    shared, EnableStripedShares) counts its shares (AddShare/RemoveShare) in one of several
//    counters kept on separate cache lines, chosen by the calling thread, so that threads
//    hitting the same hot values do not fight over one counter. Its holders proper (the
//    dictionary) keep using AddReference/RemoveReference; when the last of those goes, the
//    striped shares are folded into one counter and the last share frees the object.
//
// Sharing rules of the dictionary's values. Every value handed out (a ByteRun, and so a
// UnicodeRun or a Lexvana) shows bytes that some object keeps, and holds one share of that
// object (SharePtr): a ByteRunValue of its own, a fast-array store (FastArray.h) or the
// keeper of a hash-table store (TableValueKeeper, HashTable.h). For every kind the same rules
// hold, and this header's counts are what enforce them:
//  1. Shared: the bytes a value shows never change while it is out. A lookup may hand out
//     stored bytes without copying them only under a share of their keeper; a copy is made
//     where they cannot be shown in place (bytes not 2-byte aligned).
//  2. Replaced: a store may write a new value over the old bytes in place only while no
//     share of it is held (HasShares() false), and only over bytes that no other entry shows
//     (a file's areas may overlap). Otherwise the new value goes into a buffer of its own
//     and the old one is kept (FastArray's retired buffers, the keeper's kept entries).
//  3. Freed: bytes that values may show are freed only with their keeper, which goes when
//     its last holder and its last share have gone, on whatever thread drops the last one.
//     A store that is replaced (a layered read moves its entries to a new store) is only
//     given up, never emptied in place, so values taken from it stay valid.
//  4. Reads: a read that fails or runs out of memory leaves every value out, and every
//     stored byte, as it was; what it prepared is freed with it before anything was shown.
// HasShares() is exact when it says false and no other thread takes a share meanwhile (only
// the store's own thread hands values out of it while it changes), which is all rule 2 needs.
#ifndef QUARBIT_REFCOUNT_H
#define QUARBIT_REFCOUNT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quarbit_private {

class RefCountObj {
public:
    RefCountObj() : refCount(0) {}
    // A copy is a new object: it has no holders yet, whatever the original had.
    RefCountObj(const RefCountObj&) : refCount(0) {}
    RefCountObj& operator=(const RefCountObj&) { return *this; }
    virtual ~RefCountObj();

    // One more holder.
    void AddReference() const {
        if (!immortal) refCount.fetch_add(1, std::memory_order_relaxed);
    }
    // One holder fewer; deletes the object when that was the last one. The caller must
    // not touch the object afterwards unless it still holds a reference.
    void RemoveReference() const {
        if (immortal) return;
        if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) LastReferenceGone();
    }
    // A share of the object's contents (a value handed out of it): AddReference, or for an
    // object with striped shares a count on the calling thread's stripe.
    void AddShare() const {
        if (stripes)
            StripeAdd(1);
        else
            AddReference();
    }
    void RemoveShare() const {
        if (stripes)
            StripeAdd(-1);
        else
            RemoveReference();
    }
    // True when more than one holder or share keeps the object.
    bool IsShared() const { return GetRefCount() > 1; }
    // The current number of holders and shares. Exact when no other thread changes them
    // meanwhile; while other threads only drop theirs, a result of 1 is still certain.
    int32_t GetRefCount() const;
    // True while a share taken with AddShare is still held (for an object without striped
    // shares: while more than one holder keeps it). Certain when it is false and other
    // threads can only drop shares meanwhile.
    bool HasShares() const;

protected:
    // Counts shares on separate stripes from now on (call once, before any share is taken).
    void EnableStripedShares();
    // Never freed, never counted (for objects of static storage duration).
    void MakeImmortal() {
        immortal = true;
        refCount.store(kImmortalCount, std::memory_order_relaxed);
    }
    // What an immortal object reports as its count: it is shared by everyone.
    static constexpr int32_t kImmortalCount = int32_t(1) << 30;

private:
    struct Stripes;
    void StripeAdd(int delta) const;
    // The shares held on the stripes; `folded` true (result 0) once they have been folded.
    int64_t StripedShares(bool& folded) const;
    void CentralAdd(int64_t delta) const;
    void LastReferenceGone() const;

    mutable std::atomic<int32_t> refCount;
    bool immortal = false;
    Stripes* stripes = nullptr;  // owned; null unless EnableStripedShares was called
};

// Holds one T* (T derives from RefCountObj), possibly null, and one reference to it.
template <class T>
class RefCountPtr {
public:
    RefCountPtr(T* p = nullptr) : ptr(p) {
        if (ptr) ptr->AddReference();
    }
    RefCountPtr(const RefCountPtr& other) : ptr(other.ptr) {
        if (ptr) ptr->AddReference();
    }
    RefCountPtr(RefCountPtr&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }
    ~RefCountPtr() {
        if (ptr) ptr->RemoveReference();
    }
    RefCountPtr& operator=(const RefCountPtr& other) {
        if (ptr == other.ptr) return *this;
        // Take the new reference before dropping the old one, so that releasing the old
        // body can never free the one being taken.
        T* old = ptr;
        ptr = other.ptr;
        if (ptr) ptr->AddReference();
        if (old) old->RemoveReference();
        return *this;
    }
    RefCountPtr& operator=(RefCountPtr&& other) noexcept {
        if (this == &other) return *this;
        T* old = ptr;
        ptr = other.ptr;
        other.ptr = nullptr;
        if (old) old->RemoveReference();
        return *this;
    }
    RefCountPtr& operator=(T* p) { return *this = RefCountPtr(p); }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }

private:
    T* ptr;
};

// Holds one share (AddShare/RemoveShare) of a RefCountObj, possibly null: what a value
// handed out of a body or a store keeps.
class SharePtr {
public:
    SharePtr() = default;
    explicit SharePtr(const RefCountObj* p) : ptr(p) {
        if (ptr) ptr->AddShare();
    }
    SharePtr(const SharePtr& other) : ptr(other.ptr) {
        if (ptr) ptr->AddShare();
    }
    SharePtr(SharePtr&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }
    ~SharePtr() {
        if (ptr) ptr->RemoveShare();
    }
    SharePtr& operator=(const SharePtr& other) {
        if (ptr == other.ptr) return *this;
        const RefCountObj* old = ptr;
        ptr = other.ptr;
        if (ptr) ptr->AddShare();
        if (old) old->RemoveShare();
        return *this;
    }
    SharePtr& operator=(SharePtr&& other) noexcept {
        if (this == &other) return *this;
        const RefCountObj* old = ptr;
        ptr = other.ptr;
        other.ptr = nullptr;
        if (old) old->RemoveShare();
        return *this;
    }
    const RefCountObj* get() const { return ptr; }

private:
    const RefCountObj* ptr = nullptr;
};

}  // namespace quarbit_private

#endif  // QUARBIT_REFCOUNT_H
