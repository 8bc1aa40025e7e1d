// SPDX-License-Identifier: MIT
// Fuzzes the compiled form 3.0: arbitrary bytes, their header check (and, by the first
// byte's choice, their file size) made to match so that the slots and records are reached,
// read from a stream and mapped by ReadFile, alone and over text entries, then looked up and
// iterated. Every value found must stand in the input, and the iteration must end with each
// key once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "Dictionary.h"
#include "InPlaceFormat.h"
#include "Lexvana.h"
#include "UnicodeUtil.h"

namespace ip = quarbit_private::inplace;

namespace {

int gFile = -1;  // a memory file that ReadFile maps through its /proc path
std::string gPath;

std::string prepare(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // Too short for a header: a 3.0 file cut inside it (never a text, whose values would not
    // stand in the file as they are).
    if (bytes.size() < ip::kHeaderBytes)
        return std::string("Lexvana Binary Format\x03", 22) + bytes;
    const unsigned choice = static_cast<unsigned char>(bytes[0]);
    std::memcpy(&bytes[0], "Lexvana Binary Format", 21);
    bytes[ip::kAtMajor] = static_cast<char>(ip::kMajor);
    if (choice & 1) bytes[ip::kAtMinor] = 0;
    if (choice & 2) bytes[ip::kAtEncoding] = 0;
    unsigned char* b = reinterpret_cast<unsigned char*>(&bytes[0]);
    if (choice & 4) ip::Store64(b + ip::kAtFileSize, bytes.size());
    if (choice & 8) ip::Store32(b + ip::kAtHeaderSize, ip::kHeaderBytes);
    if (choice & 16) ip::Store32(b + ip::kAtReserved, 0);
    ip::Store32(b + ip::kAtHeaderCheck, ip::HeaderCheck(b));
    return bytes;
}

std::string unitBytes(const quarbit_private::UnicodeRun& run) {
    return std::string(reinterpret_cast<const char*>(run.GetData()), run.GetLength() * 2);
}

// True when `value` (UTF-16 bytes) stands in the file or is one of the text entries' values.
bool known(const std::string& value, const std::string& bytes, bool withText) {
    if (value.empty() || bytes.find(value) != std::string::npos) return true;
    return withText && (value == std::string("b\0a\0s\0e\0", 8) || value == std::string("b\0", 2));
}

void check(quarbit_private::Dictionary& dict, const std::string& bytes, bool withText) {
    for (const char* literal : {"/a", "$$$/oobe/provisioning/Default", "=", "/k7", "/zz=d"}) {
        quarbit_private::Lexvana v = dict.Lookup(literal, nullptr);
        const std::string found = unitBytes(v.GetRun());
        if (!known(found, bytes, withText) && found != std::string("d\0", 2))
            abort();  // a value from outside the file
        quarbit::EncodingInfo utf8{1};
        char out[32];
        v.BackDoorGetCString(out, sizeof out, false, &utf8);
    }
    std::set<std::string> seen;
    size_t yielded = 0;
    while (dict.HasMoreKey()) {
        if (++yielded > bytes.size() + 16) abort();  // the iteration must end
        std::string key;
        quarbit_private::UnicodeRun value;
        if (!dict.CurrentKey(key)) continue;
        if (!dict.CurrentValue(value)) abort();
        if (!seen.insert(key).second) abort();  // each key once
        if (!known(unitBytes(value), bytes, withText)) abort();
    }
    if (dict.NumKeys() < static_cast<long>(seen.size())) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QEV_TEXT_ENCODING", "UTF-8", 1);
    gFile = memfd_create("fuzz_inplace", MFD_CLOEXEC);
    if (gFile < 0) abort();
    gPath = "/proc/self/fd/" + std::to_string(gFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = prepare(data, size);
    if (ftruncate(gFile, 0) != 0 ||
        pwrite(gFile, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        abort();
    for (bool fastArray : {true, false}) {
        try {
            quarbit_private::Dictionary streamed(fastArray);
            std::istringstream in(bytes);
            streamed.Read(&in);
            check(streamed, bytes, false);

            quarbit_private::Dictionary mapped(fastArray);
            if (!mapped.ReadFile(gPath.c_str())) abort();
            check(mapped, bytes, false);

            // Over text entries, and with text read after it (carrying its entries over).
            quarbit_private::Dictionary layered(fastArray);
            std::istringstream base("\"$$$/a=base\"\n\"$$$/b=b\"\n");
            layered.Read(&base);
            if (!layered.ReadFile(gPath.c_str())) abort();
            check(layered, bytes, true);
            std::istringstream after("\"$$$/c=c\"\n");
            layered.Read(&after);
            layered.NumKeys();
        } catch (const HVErrException&) {
            // Bytes that are not a 3.0 file read as text, whose lines need not convert.
        }
    }
    return 0;
}
