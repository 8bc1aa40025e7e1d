// SPDX-License-Identifier: MIT
// quarbit_dictionary.cpp -- the public quarbit::Dictionary, forwarding each call to the
// private dictionary it owns.
#include "quarbit_dictionary.h"

#include "Dictionary.h"
#include "Lexvana.h"
#include "LexvanaVersion.h"

namespace quarbit {

Dictionary::Dictionary(bool useFastArray) : fImpl(new quarbit_private::Dictionary(useFastArray)) {
    // Users of this class see no read report, so the rejected lines are not kept for one.
    fImpl->KeepRejectedLines(false);
}

Dictionary::~Dictionary() { delete fImpl; }

void Dictionary::Read(std::istream* stream) { fImpl->Read(stream); }

bool Dictionary::ReadFile(const char* path) { return fImpl->ReadFile(path); }

bool Dictionary::IsValid() const { return fImpl->IsValid(); }

Lexvana Dictionary::Lookup(const char* literal, const EncodingInfo* info) {
    return Lexvana(fImpl->Lookup(literal, info));
}

long Dictionary::NumKeys() { return fImpl->NumKeys(); }

bool Dictionary::HasMoreKey() { return fImpl->HasMoreKey(); }

char* Dictionary::NextKey() { return fImpl->NextKey(); }

void Dictionary::Release(char** key) { quarbit_private::Dictionary::Release(key); }

}  // namespace quarbit
