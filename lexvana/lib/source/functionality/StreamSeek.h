/* SPDX-License-Identifier: MIT */
// StreamSeek.h -- going back to a place a stream told, after asking it for its size.
//
// The readers size what is left of a stream by seeking to its end and back. Many stream
// buffers written over memory take offsets but no absolute positions (std::streambuf refuses
// seekpos by default); such a buffer is put back by its offset from the start, which is
// what its positions are.
#ifndef QUARBIT_STREAMSEEK_H
#define QUARBIT_STREAMSEEK_H

#include <ios>
#include <istream>
#include <streambuf>

namespace quarbit_private {

// Puts `source` back at `here`, a position it gave for std::ios::cur. False when it can
// be put there neither way.
inline bool SeekBack(std::streambuf* source, std::streampos here) {
    if (source == nullptr) return false;
    return source->pubseekpos(here, std::ios::in) == here ||
           source->pubseekoff(std::streamoff(here), std::ios::beg, std::ios::in) == here;
}

// The same for a stream: its state is cleared first, and failbit set when it fails.
inline bool SeekBack(std::istream& in, std::streampos here) {
    in.clear();
    if (SeekBack(in.rdbuf(), here)) return true;
    in.setstate(std::ios::failbit);
    return false;
}

}  // namespace quarbit_private

#endif
