// SPDX-License-Identifier: MIT
// Implementation of the shared test fixtures.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace oobe_test {

// mkdtemp replaces the X's in place, so the template is a writable local array rather than a
// string constant, and path_ copies it only after that succeeds.
ScopedTempDir::ScopedTempDir() {
    char templ[] = "/tmp/oobe-test-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

ScopedTempDir::~ScopedTempDir() {
    // With an error_code, remove_all reports failure without throwing, so leaving a scope never
    // fails a test over leftovers.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ScopedTempDir::file(const std::string& name) const { return path_ + "/" + name; }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // A variable set to an empty string counts as set and is put back as such, not unset.
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A missing or empty file adds nothing here, so both give an empty string.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace oobe_test
