// SPDX-License-Identifier: MIT
// What a lookup allocates: a hit hands the stored value out without copying it, so the
// private lookup allocates nothing and the public one only its handle, in every store.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Dictionary.h"
#include "Lexvana.h"
#include "allocation_counter.h"
#include "dictwriter.h"
#include "quarbit_dictionary.h"

namespace {

struct Form {
    const char* name;
    std::string bytes;
    bool useFastArray;
};

std::vector<Form> Forms() {
    std::vector<dictwriter::Entry> entries;
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        entries.push_back({"/Application/Section/Item" + n,
                           u"A value of some length, number " + std::u16string(n.begin(), n.end()),
                           u""});
    }
    auto write = [](auto writer) {
        std::ostringstream out(std::ios::out | std::ios::binary);
        writer(out);
        return out.str();
    };
    dictwriter::FastArrayOptions options;
    options.minor = 1;
    return {
        {"2.1", write([&](std::ostream& o) { dictwriter::writeCompiled2x(o, entries, options); }),
         true},
        {"1.5", write([&](std::ostream& o) { dictwriter::writeCompiled15(o, entries, false); }),
         false},
        {"1.0", write([&](std::ostream& o) { dictwriter::writeCompiled10(o, entries, false); }),
         false},
        {"UTF-16 text, fast array",
         write([&](std::ostream& o) {
             dictwriter::writeText(o, entries, dictwriter::TextForm::Utf16LE);
         }),
         true},
        {"UTF-16 text, hash table",
         write([&](std::ostream& o) {
             dictwriter::writeText(o, entries, dictwriter::TextForm::Utf16LE);
         }),
         false},
    };
}

const char* const kHits[] = {"/Application/Section/Item7", "$$$/Application/Section/Item42",
                             "/Application/Section/Item0=unused default"};

}  // namespace

TEST(LookupAllocations, PrivateHitAllocatesNothingInEveryStore) {
    for (const Form& form : Forms()) {
        quarbit_private::Dictionary dict(form.useFastArray);
        std::istringstream in(form.bytes, std::ios::in | std::ios::binary);
        dict.Read(&in);
        ASSERT_TRUE(dict.IsValid()) << form.name;
        for (const char* literal : kHits) {
            oobe_test::resetAllocationCounter();
            {
                quarbit_private::Lexvana value = dict.Lookup(literal, nullptr);
                ASSERT_FALSE(value.IsEmpty()) << form.name << " " << literal;
            }
            EXPECT_EQ(oobe_test::allocationTotals().count, 0u) << form.name << " " << literal;
        }
    }
}

// The handle's own string is the one allocation a public lookup may make; a thread reuses
// the string of the handle it destroyed last, so a lookup after the first allocates nothing.
TEST(LookupAllocations, PublicHitAllocatesAtMostItsHandle) {
    for (const Form& form : Forms()) {
        quarbit::Dictionary dict(form.useFastArray);
        std::istringstream in(form.bytes, std::ios::in | std::ios::binary);
        dict.Read(&in);
        ASSERT_TRUE(dict.IsValid()) << form.name;
        oobe_test::resetAllocationCounter();
        { quarbit::Lexvana first = dict.Lookup(kHits[0], nullptr); }
        EXPECT_LE(oobe_test::allocationTotals().count, 1u) << form.name;
        for (const char* literal : kHits) {
            oobe_test::resetAllocationCounter();
            {
                quarbit::Lexvana value = dict.Lookup(literal, nullptr);
                ASSERT_FALSE(value.IsEmpty()) << form.name << " " << literal;
            }
            EXPECT_EQ(oobe_test::allocationTotals().count, 0u) << form.name << " " << literal;
            // Two handles at once: the second one makes its string.
            oobe_test::resetAllocationCounter();
            {
                quarbit::Lexvana first = dict.Lookup(literal, nullptr);
                quarbit::Lexvana second = dict.Lookup(literal, nullptr);
                ASSERT_FALSE(second.IsEmpty());
            }
            EXPECT_EQ(oobe_test::allocationTotals().count, 1u) << form.name << " " << literal;
            // A miss without a default text costs no more.
            oobe_test::resetAllocationCounter();
            { quarbit::Lexvana value = dict.Lookup("/Application/Missing", nullptr); }
            EXPECT_EQ(oobe_test::allocationTotals().count, 0u) << form.name;
        }
    }
}
