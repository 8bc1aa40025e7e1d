// SPDX-License-Identifier: MIT
// moxel-standin -- takes the OOBE application's place in the demo and the tests and records
// how the launcher started it.
//
// It writes a report to the file named by the environment variable MOXEL_STANDIN_REPORT
// (nothing when unset), then ends with status 0. The report appears at once and whole (it
// is written beside the target and renamed into place):
//
//   == arguments N
//   <argument 0>
//   ...                            one per line; "\" is written "\\", a line feed "\n"
//   == descriptors 0 1 2           only when MOXEL_STANDIN_STATE is 1: the descriptors open
//   == signals blocked HEX ignored HEX   at its start and its signal mask and ignored
//                                  signals (the kernel's masks, as /proc/self/status shows)
//   == parameter file PATH         the option --qevlibXMLFile=PATH was given, PATH exists:
//   <its bytes, unchanged>         followed by "== end of parameter file" on its own line
//   == parameter file PATH does not exist
//   == no parameter file option
//
// It never changes or removes the parameter file.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kReportVariable = "MOXEL_STANDIN_REPORT";
const char* const kStateVariable = "MOXEL_STANDIN_STATE";
const char* const kXmlOption = "--qevlibXMLFile=";

// The open descriptors, ascending, without the one that lists them.
std::string openDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return "unknown";
    const int own = dirfd(dir);
    while (const struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    std::string out;
    for (int fd : fds) out += (out.empty() ? "" : " ") + std::to_string(fd);
    return out;
}

// A field of /proc/self/status ("SigBlk", "SigIgn"), or "unknown".
std::string statusField(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) != 0) continue;
        const size_t start = line.find_first_not_of(" \t", name.size() + 1);
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "unknown";
}

std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\\')
            out += "\\\\";
        else if (*p == '\n')
            out += "\\n";
        else
            out += *p;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const char* reportPath = std::getenv(kReportVariable);
    if (!reportPath || !*reportPath) return 0;
    // Seen before this program opens anything of its own.
    const char* state = std::getenv(kStateVariable);
    const bool withState = state && std::strcmp(state, "1") == 0;
    const std::string descriptors = withState ? openDescriptors() : "";

    std::ostringstream report;
    report << "== arguments " << argc << "\n";
    const char* xmlPath = nullptr;
    for (int i = 0; i < argc; ++i) {
        report << escaped(argv[i]) << "\n";
        if (i > 0 && std::strncmp(argv[i], kXmlOption, std::strlen(kXmlOption)) == 0)
            xmlPath = argv[i] + std::strlen(kXmlOption);
    }
    if (withState) {
        report << "== descriptors " << descriptors << "\n";
        report << "== signals blocked " << statusField("SigBlk") << " ignored "
               << statusField("SigIgn") << "\n";
    }
    if (!xmlPath) {
        report << "== no parameter file option\n";
    } else {
        std::ifstream in(xmlPath, std::ios::binary);
        if (!in) {
            report << "== parameter file " << escaped(xmlPath) << " does not exist\n";
        } else {
            // Read apart first: inserting an empty stream buffer would fail the report stream
            // and drop everything after it.
            std::ostringstream bytes;
            bytes << in.rdbuf();
            const std::string file = bytes.str();
            report << "== parameter file " << escaped(xmlPath) << "\n" << file;
            if (!file.empty() && file.back() != '\n') report << "\n";
            report << "== end of parameter file\n";
        }
    }

    const std::string temporary = std::string(reportPath) + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const std::string text = report.str();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "moxel-standin: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), reportPath) != 0) {
        std::fprintf(stderr, "moxel-standin: cannot write %s: %s\n", reportPath,
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
