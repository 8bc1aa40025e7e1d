// SPDX-License-Identifier: MIT
// QuarbitLexvana.cpp -- the public string handle: owns one private Lexvana and forwards to
// it.
#include <new>
#include <utility>

#include "Lexvana.h"
#include "LexvanaVersion.h"
#include "quarbit_lexvana.h"

namespace {

// Each thread keeps the private string of the last handle it destroyed (emptied, so that it
// keeps no text alive) for the next handle it makes: a lookup then allocates nothing. A
// handle destroyed after its thread's cache went (during the thread's exit) frees its own.
struct HandleCache {
    quarbit_private::Lexvana* spare = nullptr;
    bool gone = false;
    ~HandleCache() {
        delete spare;
        spare = nullptr;
        gone = true;
    }
};
thread_local HandleCache tHandles;

quarbit_private::Lexvana* TakeSpare() {
    quarbit_private::Lexvana* spare = tHandles.spare;
    tHandles.spare = nullptr;
    return spare;
}

// Every handle of an empty text (a lookup that misses) shows this one string, which nothing
// changes (an empty text has no marker to remove), so that a miss neither takes a string
// nor gives one back. Made in static storage and never destroyed: handles that outlive
// static destruction still find it; the empty run it holds counts nothing.
alignas(quarbit_private::Lexvana) unsigned char gEmptyStorage[sizeof(quarbit_private::Lexvana)];
quarbit_private::Lexvana* SharedEmpty() {
    static quarbit_private::Lexvana* const empty = new (gEmptyStorage) quarbit_private::Lexvana();
    return empty;
}
bool IsSharedEmpty(const quarbit_private::Lexvana* impl) {
    return static_cast<const void*>(impl) == static_cast<const void*>(gEmptyStorage);
}

}  // namespace

namespace quarbit {

Lexvana::Lexvana(const quarbit_private::Lexvana& value) {
    if (value.HoldsNothing()) {
        impl = SharedEmpty();
        return;
    }
    impl = TakeSpare();
    if (impl)
        *impl = value;
    else
        impl = new quarbit_private::Lexvana(value);
}

Lexvana::Lexvana(quarbit_private::Lexvana&& value) {
    if (value.HoldsNothing()) {
        impl = SharedEmpty();
        return;
    }
    impl = TakeSpare();
    if (impl)
        *impl = std::move(value);
    else
        impl = new quarbit_private::Lexvana(std::move(value));
}

Lexvana::~Lexvana() {
    if (impl == nullptr || IsSharedEmpty(impl)) return;
    if (tHandles.spare == nullptr && !tHandles.gone) {
        *impl = quarbit_private::Lexvana();  // the text goes now, the string stays for reuse
        tHandles.spare = impl;
        return;
    }
    delete impl;
}

bool Lexvana::IsEmpty() const { return impl->IsEmpty(); }

void Lexvana::EllipsisToHostEllipsis() { impl->EllipsisToHostEllipsis(); }

void Lexvana::RemoveAccelerators() {
    // The shared empty string must never change; an empty text has nothing to remove anyway.
    if (IsSharedEmpty(impl)) return;
    impl->RemoveAccelerators();
}

size_t Lexvana::GetCStringSize(const EncodingInfo* info) const {
    return impl->BackDoorGetCStringSize(info);
}

void Lexvana::GetCString(char* dst, size_t size, bool strict, const EncodingInfo* info) const {
    impl->BackDoorGetCString(dst, size, strict, info);
}

}  // namespace quarbit
