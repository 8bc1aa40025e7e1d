// Shared byte-string bodies and their handles.
// Every body is a fresh copy of its bytes; handles share bodies by reference counting.
#include "ByteRun.h"

#include <cstring>

#include "LexvanaVersion.h"

namespace quarbit_private {

ByteRunValue::ByteRunValue(size_t len, const unsigned char* bytes)
    : length(bytes ? len : 0), data(nullptr) {
    if (length == 0) return;
    // The only allocation of the constructor: when it throws, nothing is left behind (the
    // object's own storage is released by the new-expression that made it).
    data = new unsigned char[length];
    std::memcpy(data, bytes, length);
}

ByteRunValue::~ByteRunValue() { delete[] data; }

ByteRunValue* ByteRunValue::FindOrMake(const unsigned char* bytes, unsigned long length, int) {
    return new ByteRunValue(length, bytes);
}

ByteRun::ByteRun(const unsigned char* bytes, unsigned long length, bool)
    : value(ByteRunValue::FindOrMake(bytes, length, 0)) {}

ByteRun& ByteRun::operator=(const ByteRun& other) {
    if (this != &other) value = other.value;
    return *this;
}

}  // namespace quarbit_private
