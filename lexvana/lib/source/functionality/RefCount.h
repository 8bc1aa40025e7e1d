// RefCount.h -- intrusive, non-atomic reference counting for shared immutable bodies.
//
// A RefCountObj starts with a count of 0; whoever keeps it first calls AddReference, and
// the object deletes itself (through its virtual destructor) when RemoveReference brings the
// count back to 0. RefCountPtr<T> does that bookkeeping for one pointer. Counts are plain
// integers: an object reachable from several holders is used by one thread at a time.
#ifndef QUARBIT_REFCOUNT_H
#define QUARBIT_REFCOUNT_H

#include <cstdint>

namespace quarbit_private {

class RefCountObj {
public:
    RefCountObj() : refCount(0) {}
    // A copy is a new object: it has no holders yet, whatever the original had.
    RefCountObj(const RefCountObj&) : refCount(0) {}
    RefCountObj& operator=(const RefCountObj&) { return *this; }
    virtual ~RefCountObj() {}

    // One more holder.
    void AddReference() { ++refCount; }
    // One holder fewer; deletes the object when that was the last one. The caller must
    // not touch the object afterwards unless it still holds a reference.
    void RemoveReference() {
        if (--refCount == 0) delete this;
    }
    // True when more than one holder keeps the object.
    bool IsShared() const { return refCount > 1; }
    // The current number of holders.
    int32_t GetRefCount() const { return refCount; }

protected:
    int32_t refCount;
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
    RefCountPtr& operator=(T* p) { return *this = RefCountPtr(p); }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }

private:
    T* ptr;
};

}  // namespace quarbit_private

#endif  // QUARBIT_REFCOUNT_H
