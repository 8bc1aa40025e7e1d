// QuarbitLexvana.cpp -- the public string handle: owns one private Lexvana and forwards to
// it.
#include <utility>

#include "Lexvana.h"
#include "LexvanaVersion.h"
#include "quarbit_lexvana.h"

namespace quarbit {

Lexvana::Lexvana(const quarbit_private::Lexvana& value)
    : impl(new quarbit_private::Lexvana(value)) {}

Lexvana::Lexvana(quarbit_private::Lexvana&& value)
    : impl(new quarbit_private::Lexvana(std::move(value))) {}

Lexvana::~Lexvana() { delete impl; }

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
