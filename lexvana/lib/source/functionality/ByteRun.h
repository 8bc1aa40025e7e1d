// ByteRun.h -- immutable byte strings whose bodies are shared by reference counting.
//
// A ByteRunValue is the body (a private copy of the bytes); a ByteRun is the handle that
// callers pass around. Copying a ByteRun shares the body; no operation changes the bytes
// of a body, so sharing is invisible to users. The body is freed with its last handle.
#ifndef QUARBIT_BYTERUN_H
#define QUARBIT_BYTERUN_H

#include <cstddef>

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
    static ByteRunValue* FindOrMake(const unsigned char* bytes, unsigned long length, int);

    size_t GetLength() const { return length; }
    const unsigned char* GetData() const { return data; }

private:
    size_t length;
    unsigned char* data;  // owned; null when length is 0
};

class ByteRun {
public:
    // A handle without a body: length 0, null data.
    ByteRun() = default;
    // Copies the bytes into a new body and holds it (count 1). The bool changes nothing.
    ByteRun(const unsigned char* bytes, unsigned long length, bool);
    // Copies share the body.
    ByteRun(const ByteRun& other) = default;
    ByteRun& operator=(const ByteRun& other);
    ~ByteRun() = default;

    // The body's length in bytes.
    unsigned long GetLength() const { return value ? value->GetLength() : 0; }
    // The body's bytes; null when the run is empty.
    const unsigned char* GetData() const { return value ? value->GetData() : nullptr; }
    // The shared body (null for a handle without one); lets callers see whether it is shared.
    const ByteRunValue* GetValue() const { return value.get(); }

private:
    RefCountPtr<ByteRunValue> value;
};

}  // namespace quarbit_private

#endif  // QUARBIT_BYTERUN_H
