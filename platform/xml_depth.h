/* SPDX-License-Identifier: MIT */
// xml_depth.h -- a check that XML text can be handed to TinyXML without exhausting the stack
// (or taking time out of all proportion to its size).
//
// TinyXML parses nested elements by recursion, a few hundred bytes of stack per level, so a
// file of a few hundred kilobytes nested one element inside the next ends the process. The
// library's readers of XML files (the parameter file, the preference files) check the text
// here first. Private to the library; kept beside the platform layer because the launcher
// and the platform sources both use it.
#ifndef OOBE_XML_DEPTH_H
#define OOBE_XML_DEPTH_H

namespace oobe_xml {

// Deeper than any parameter file (3 levels) or property list the library reads.
constexpr unsigned kMaxElementDepth = 256;

// TinyXML compares each attribute with all earlier ones of its element, so time grows with
// the square of their number; no document of the library has more than two on an element.
constexpr unsigned kMaxAttributes = 256;

// True when TinyXML's parse of `text` (up to its terminator) nests elements at most
// maxDepth deep and gives no element more than kMaxAttributes attributes. The text is
// followed the way TinyXML reads it -- tags, attribute values, comments, CDATA,
// declarations, character references and, where TinyXML takes the text as UTF-8
// (forcedUtf8, a byte-order mark, or a declaration naming UTF-8 or no encoding), multi-byte
// sequences. Anything that TinyXML might read otherwise than this check does, or would read
// past the terminator (a UTF-8 lead byte cut short), gives false as well: such a text is not
// a well-formed document in the first place. A null text gives false.
bool parsesWithinDepth(const char* text, bool forcedUtf8, unsigned maxDepth = kMaxElementDepth);

}  // namespace oobe_xml

#endif  // OOBE_XML_DEPTH_H
