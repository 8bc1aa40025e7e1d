// SPDX-License-Identifier: MIT
// The XML parser steps over a whole UTF-8 sequence from its lead byte without looking for
// the end of the text; a parameter text ending in a lead byte must not let it read on past
// the terminator into whatever memory follows.
#include <gtest/gtest.h>

#include <string>

#include "oobelibMoxelCall.h"

namespace {

TEST(ParameterTextEnd, ALeadByteBeforeTheTerminatorEndsTheText) {
    // The text proper ends after the lead byte 0xE0; the bytes behind the terminator would
    // complete a valid document if the parser went on reading them.
    static const char kBuffer[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><QEVLIB_Moxel><qevlib_parameters>"
        "<key name=\"a\">x\xE0\0Z</key></qevlib_parameters></QEVLIB_Moxel>";
    oobelibMoxelCall call(nullptr);
    EXPECT_EQ(call.parseXmlString(kBuffer), -1);
    std::string value;
    EXPECT_FALSE(call.findValueForKey("a", value));
}

TEST(ParameterTextEnd, LeadBytesOfEveryLengthAtTheEnd) {
    for (const char* lead : {"\xC3", "\xE0", "\xE0\xA0", "\xF0", "\xF0\x90\x80"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(lead)));
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?><QEVLIB_Moxel><qevlib_parameters>"
            "<key name=\"a\">x" +
            std::string(lead);
        oobelibMoxelCall call(nullptr);
        EXPECT_EQ(call.parseXmlString(text.c_str()), -1);
    }
}

}  // namespace
