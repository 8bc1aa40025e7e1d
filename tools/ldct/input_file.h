/* SPDX-License-Identifier: MIT */
// input_file.h -- one input of ldct, open for as many reads from its start as a command
// needs: the library reads it once, and check reads a text file again for its report.
// Input that cannot seek (standard input, a pipe) is first copied to an unnamed temporary
// file, so every input can be read again; nothing of it is held in memory.
#ifndef LDCT_INPUT_FILE_H
#define LDCT_INPUT_FILE_H

#include <istream>
#include <memory>
#include <string>

namespace ldct {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `name` ("-" is standard input). False with `error` set (the system's reason)
    // when it cannot be opened, is a directory, or cannot be copied.
    bool open(const std::string& name, std::string& error);

    const std::string& name() const { return name_; }
    // The open descriptor of the input (a copy of standard input or a pipe), for a library
    // that reads files by name through /dev/fd; it stays owned by this object.
    int descriptor() const { return fd_; }
    // A new stream over the whole input, at its start; it may be kept while others exist.
    std::unique_ptr<std::istream> stream() const;

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace ldct

#endif  // LDCT_INPUT_FILE_H
