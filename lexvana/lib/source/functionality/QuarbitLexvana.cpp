// SPDX-License-Identifier: MIT
// QuarbitLexvana.cpp -- the public string handle: owns one private Lexvana and forwards to
// it.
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

}  // namespace

namespace quarbit {

Lexvana::Lexvana(const quarbit_private::Lexvana& value) : impl(TakeSpare()) {
    if (impl)
        *impl = value;
    else
        impl = new quarbit_private::Lexvana(value);
}

Lexvana::Lexvana(quarbit_private::Lexvana&& value) : impl(TakeSpare()) {
    if (impl)
        *impl = std::move(value);
    else
        impl = new quarbit_private::Lexvana(std::move(value));
}

Lexvana::~Lexvana() {
    if (impl == nullptr) return;
    if (tHandles.spare == nullptr && !tHandles.gone) {
        *impl = quarbit_private::Lexvana();  // the text goes now, the string stays for reuse
        tHandles.spare = impl;
        return;
    }
    delete impl;
}

bool Lexvana::IsEmpty() const { return impl->IsEmpty(); }

void Lexvana::EllipsisToHostEllipsis() { impl->EllipsisToHostEllipsis(); }

void Lexvana::RemoveAccelerators() { impl->RemoveAccelerators(); }

size_t Lexvana::GetCStringSize(const EncodingInfo* info) const {
    return impl->BackDoorGetCStringSize(info);
}

void Lexvana::GetCString(char* dst, size_t size, bool strict, const EncodingInfo* info) const {
    impl->BackDoorGetCString(dst, size, strict, info);
}

}  // namespace quarbit
