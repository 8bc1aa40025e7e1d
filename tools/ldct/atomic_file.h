/* SPDX-License-Identifier: MIT */
// atomic_file.h -- replaces a file as a whole: the bytes go to a temporary file beside the
// target, which is renamed over it only once everything is written, so a reader (or a
// build) never sees a half-written file and a failure leaves the old file untouched.
#ifndef LDCT_ATOMIC_FILE_H
#define LDCT_ATOMIC_FILE_H

#include <functional>
#include <ostream>
#include <string>

namespace ldct {

// Writes `bytes` to `path`. When `path` is a symbolic link, the file it points to is
// replaced (the temporary file goes beside that file) and the link stays. A file that
// exists keeps its permission bits; a new one gets the mode a newly created file would get
// (0666 less the umask). A device or a named pipe (/dev/null, a FIFO) is written to as it
// stands, not replaced, and a path that names the program's standard output or error
// (/dev/stdout) is written through that descriptor. Returns false with `error` set (naming the file and the system's
// reason) when anything fails; the temporary file is then removed.
bool replaceFile(const std::string& path, const std::string& bytes, std::string& error);

// The same for the bytes `write` puts into the stream it is given, made as they are written:
// a file is replaced through a temporary file that takes them as they come, so no copy of
// them is held; a device, a named pipe or standard output gets them only once `write` has
// returned. An exception from `write` passes to the caller and leaves `path` as it was (the
// temporary file is removed). Failing writes are reported as replaceFile reports them; a
// stream in memory that cannot grow throws std::bad_alloc.
bool replaceFileWith(const std::string& path, const std::function<void(std::ostream&)>& write,
                     std::string& error);

}  // namespace ldct

#endif  // LDCT_ATOMIC_FILE_H
