// SPDX-License-Identifier: MIT
// Fuzzes the nesting check that guards TinyXML's recursive parser against TinyXML itself:
// whenever the check accepts a text for a depth, the tree TinyXML builds from it (also when
// it stops with an error) nests no deeper than that, plus one empty leaf element.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml_depth.h"

namespace {

unsigned elementDepth(const TiXmlNode* node) {
    unsigned deepest = 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (!child->ToElement()) continue;
        const unsigned depth = 1 + elementDepth(child);
        if (depth > deepest) deepest = depth;
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the encoding rule and a small depth, so that the fuzzer reaches
    // the limit with short inputs.
    const bool forcedUtf8 = data[0] & 1;
    const unsigned maxDepth = (data[0] >> 1) & 7;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!oobe_xml::parsesWithinDepth(text.c_str(), forcedUtf8, maxDepth)) return 0;
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr,
                   forcedUtf8 ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_UNKNOWN);
    if (elementDepth(&document) > maxDepth + 1) abort();
    return 0;
}
