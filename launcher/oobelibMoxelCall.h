/* SPDX-License-Identifier: MIT */
// oobelibMoxelCall.h -- the launch parameters of one launch and their XML parameter file.
//
// The host's key/value parameters become a map (one value per key, the first given wins).
// generateXml writes them as the parameter file that the OOBE application is handed:
//
//   <?xml version="1.0" encoding="utf-8" ?>
//   <QEVLIB_Moxel xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
//                 xsi:noNamespaceSchemaLocation="QEVLIB-Moxel.xsd">      (one line)
//       <qevlib_parameters>
//           <key name="KEY">VALUE</key>        one per key, in byte order of the keys
//       </qevlib_parameters>
//   </QEVLIB_Moxel>
//
// printed in TinyXML's layout (four spaces per level). The file is always well-formed XML: in
// keys and values, bytes that are not UTF-8 and characters outside XML 1.0's character range
// become U+FFFD (EF BF BD); & < > " ' are written &amp; &lt; &gt; &quot; &apos;, tab, line
// feed and carriage return as &#x09; &#x0A; &#x0D; (so that a reader that keeps white space
// gets them back); all other bytes unchanged. parseXml and parseXmlString read such a
// document back into the map with TinyXML's white-space condensing: a value of white space
// alone (spaces, tabs, line ends, carriage returns: "\r", " \t ") reads back as the empty
// string; in any other value spaces are condensed (a run of them becomes one, and those
// before the first and after the last other character go: "  a  b " gives "a b"), while
// tabs, line feeds and carriage returns come back as they were ("\rx\r", "x \r" stay).
// One object is used by one thread at a time; separate objects on separate threads are
// independent.
#ifndef OOBELIB_MOXEL_CALL_H
#define OOBELIB_MOXEL_CALL_H

#include <map>
#include <string>

#include "qev_cxx17.h"  // needs C++17; says so clearly otherwise
#include "qev_export.h"

class QEV_EXPORT oobelibMoxelCall {
public:
    // Result codes of generateXml.
    static constexpr unsigned int kXmlWritten = 0;
    static constexpr unsigned int kXmlFileFailed = 5;      // not created, or the write failed
    static constexpr unsigned int kXmlNoTempFolder = 257;  // no temporary name could be formed

    // Takes params as key, value, key, value, ... up to the first pair whose key or value
    // is null. A null params gives an empty map. The first occurrence of a key wins.
    explicit oobelibMoxelCall(char** params);

    // Empties the map. A parameter file already written stays on disk.
    ~oobelibMoxelCall();

    oobelibMoxelCall(const oobelibMoxelCall&) = default;
    oobelibMoxelCall& operator=(const oobelibMoxelCall&) = default;

    // Writes the parameter file as a new file "/tmp/oobelib_XXXXXX" (the X's replaced by a
    // unique suffix; created exclusively, mode 0600). size bounds the file name, terminator
    // included (at most 1024 is used). Returns
    //   0    the file holds the whole document; *path is set;
    //   5    the file could not be created (nothing done, *path untouched), or writing it
    //        failed (the file exists, possibly incomplete, and *path is set all the same);
    //        also when size leaves no room for the whole name (nothing created);
    //   257  size is 4 or less (nothing done, *path untouched).
    // *path points into this object: valid until it is destroyed or generateXml runs
    // again; the caller does not free it. path may be null. Out of memory throws
    // std::bad_alloc (a file already created is then removed).
    unsigned int generateXml(char** path, unsigned long size);

    // True and the value assigned when the key is in the map; false (value untouched)
    // otherwise, also for a null key.
    bool findValueForKey(const char* key, std::string& value);

    // Loads a parameter file and adds its pairs to the map (keys already present win).
    // Returns 0, or -1 when the file cannot be opened or loaded as XML (the line
    // "Unable to load xml file for parsing" then goes to standard output) or holds no
    // element. The root's name is not checked; pairs come from its last child. A document
    // that nests elements more than 256 deep (which the parser could not survive) or gives
    // an element more than 256 attributes (which it would take very long over) does not
    // load, and neither does anything but a regular file: the file is opened without
    // blocking and checked first, so a FIFO, a device or a folder gives -1 at once.
    int parseXml(char* path);

    // As parseXml on XML text, except that a root not named "QEVLIB_Moxel" gives -1 and
    // nothing is printed. A null text gives -1.
    int parseXmlString(const char* text);

private:
    std::map<std::string, std::string> params_;
    std::string xmlPath_;
};

#endif  // OOBELIB_MOXEL_CALL_H
