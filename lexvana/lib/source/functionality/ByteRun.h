/* SPDX-License-Identifier: MIT */
// ByteRun.h -- immutable byte strings whose bodies are shared by reference counting.
//
// A ByteRunValue is a body of its own (a private copy of the bytes); a ByteRun is the handle
// that callers pass around. A handle holds a share of the object that owns its bytes and
// the bytes' place and length: usually a ByteRunValue, but a store may hand out its stored
// bytes under a share of the store itself (no copy), and the bytes then live as long as the
// last handle. Copying a ByteRun shares the body; no operation changes the bytes a handle
// shows, so sharing is invisible to users. The body is freed with its last handle. When
// bytes may be shared, replaced or freed is said in RefCount.h.
#ifndef QUARBIT_BYTERUN_H
#define QUARBIT_BYTERUN_H

#include <cstddef>
#include <new>
#include <utility>

#include "RefCount.h"

namespace quarbit_private {

class ByteRunValue : public RefCountObj {
public:
    // Copies `length` bytes from `bytes`. A length of 0 (or null bytes) makes an empty body
    // with null data. Throws std::bad_alloc and leaves nothing allocated when memory fails.
    ByteRunValue(size_t length, const unsigned char* bytes);
    ~ByteRunValue() override;
    ByteRunValue(const ByteRunValue&) = delete;
    ByteRunValue& operator=(const ByteRunValue&) = delete;

    // Returns a new body holding a copy of the bytes, with a reference count of 0. There is
    // no pool: equal byte strings made separately never share a body. The int has no effect.
    // The bytes live in the body's own block (one allocation).
    static ByteRunValue* FindOrMake(const unsigned char* bytes, unsigned long length, int);
    // Bodies are freed through the unsized global operator delete whatever their size (a
    // body made by FindOrMake is larger than the class).
    static void operator delete(void* p) { ::operator delete(p); }
    // The one empty body that every empty run shares: immortal, so taking and dropping it
    // touches no counter (threads never meet on it).
    static const ByteRunValue& Empty();

    size_t GetLength() const { return length; }
    const unsigned char* GetData() const { return data; }

private:
    struct ImmortalTag {};
    explicit ByteRunValue(ImmortalTag);
    struct InlineTag {};
    // The bytes go right behind the object, in storage the caller made for both.
    ByteRunValue(InlineTag, size_t length, const unsigned char* bytes) noexcept;

    size_t length;
    unsigned char* data;  // null when length is 0; an array of its own, or behind the object
    bool ownsArray = false;  // data came from new[]
};

class ByteRun {
public:
    // A handle without a body: length 0, null data.
    ByteRun() = default;
    // Copies the bytes into a new body and holds it (count 1). The bool changes nothing.
    ByteRun(const unsigned char* bytes, unsigned long length, bool);
    // Shows `length` bytes at `bytes`, which `owner` keeps alive and unchanged as long as
    // any share of it is held; takes one share. Nothing is copied.
    ByteRun(const RefCountObj* keeper, const unsigned char* bytes, size_t byteCount)
        : owner(keeper), data(bytes), length(bytes ? byteCount : 0) {}
    // Shares a body of its own (the shared empty body, for instance).
    explicit ByteRun(const ByteRunValue& body)
        : owner(&body), data(body.GetData()), length(body.GetLength()) {}
    // Copies share the body.
    ByteRun(const ByteRun& other) = default;
    ByteRun(ByteRun&& other) noexcept
        : owner(std::move(other.owner)), data(other.data), length(other.length) {
        other.data = nullptr;
        other.length = 0;
    }
    ByteRun& operator=(const ByteRun& other) {
        if (this != &other) {
            owner = other.owner;
            data = other.data;
            length = other.length;
        }
        return *this;
    }
    ByteRun& operator=(ByteRun&& other) noexcept {
        if (this != &other) {
            owner = std::move(other.owner);
            data = other.data;
            length = other.length;
            other.data = nullptr;
            other.length = 0;
        }
        return *this;
    }
    ~ByteRun() = default;

    // The length in bytes.
    unsigned long GetLength() const { return length; }
    // The bytes; null when the run is empty.
    const unsigned char* GetData() const { return data; }
    // The object that keeps the bytes (null for a handle without one); lets callers see
    // whether it is shared.
    const RefCountObj* GetValue() const { return owner.get(); }

private:
    SharePtr owner;
    const unsigned char* data = nullptr;
    size_t length = 0;
};

inline const ByteRunValue& ByteRunValue::Empty() {
    // Made once under the language's thread-safe guard, in static storage (no heap) and
    // never destroyed, so that a run released during another unit's static destruction
    // still finds it. Inline: every lookup that misses makes an empty run.
    alignas(ByteRunValue) static unsigned char storage[sizeof(ByteRunValue)];
    static const ByteRunValue* const empty = new (storage) ByteRunValue(ImmortalTag{});
    return *empty;
}

}  // namespace quarbit_private

#endif  // QUARBIT_BYTERUN_H
