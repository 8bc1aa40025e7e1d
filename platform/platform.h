/* SPDX-License-Identifier: MIT */
// platform.h -- everything the library asks of the operating system, named by role.
//
// The launcher, the utility layer and the dictionary library never call the operating
// system for these services directly; they call this layer. This header is the whole
// interface; each service has one Linux source in platform/linux/. Settings are environment
// variables read with secure_getenv, so a set-user-id host ignores them.
//
// Private to the library: nothing here is exported.
#ifndef OOBE_PLATFORM_H
#define OOBE_PLATFORM_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace oobe_platform {

// ---- Settings (linux/settings.cpp) ------------------------------------------------------

// The value of a setting (an environment variable), or null when unset. Read with
// secure_getenv: a set-user-id or set-group-id process sees every setting as unset.
const char* setting(const char* name);

// ---- Folders (linux/folders.cpp) --------------------------------------------------------

// The temporary folder. Fixed; TMPDIR is not consulted.
constexpr const char* kTemporaryFolder = "/tmp";

// The machine-wide folder for add-on software: "/opt", or the setting QEV_COMMON_FILES_DIR
// (an empty setting means the default). Created (one level, mode 0755) when missing. Writes
// the path into buf (size bytes) and returns true; false when it cannot be created, exists
// but is not a folder, is relative, or does not fit in size - 1 bytes.
bool commonFilesFolder(char* buf, size_t size);

// ---- The library's own file and resources (linux/image.cpp) -----------------------------

// The resolved path of the loaded file (library or executable) that holds `address`, into
// buf (size bytes), found with dladdr and made absolute with realpath (the main program
// through /proc/self/exe). False when the loader cannot tell, the path cannot be resolved,
// or it does not fit in size - 1 bytes (buf is then untouched).
bool imagePathContaining(const void* address, char* buf, size_t size);

// The library's resource folder, "<folder of the library file>/" followed by the path to it
// fixed when the build was configured ("../share/oobelauncher" for the install folders lib/
// and share/, "../../share/oobelauncher" for lib/x86_64-linux-gnu/), made absolute with
// realpath; empty when it does not exist or is not a folder.
std::string libraryResourceFolder();

// ---- Alerts (linux/alert.cpp) -----------------------------------------------------------

// The default alert presenter. In a graphical session (DISPLAY or WAYLAND_DISPLAY set) with
// zenity on PATH it runs "zenity --warning --no-markup" through posix_spawnp (never a shell;
// descriptors 0-2 only, empty mask, default dispositions) and waits until it is dismissed.
// Whenever the dialog was not shown (no graphical session, zenity missing or failing to
// start, GTK unable to open the display, any end but OK, closed or timed out, or an end the
// host reaped before us) it writes "TITLE: MESSAGE" and a line feed (none added when the
// message ends in one) to standard error. zenity's own standard error is passed on to ours
// after it ends. Texts are plain text, never a format or markup. Returns 0.
int presentAlertDefault(const char* title, const char* message, const char* button);

// ---- Child processes (linux/process.cpp) ------------------------------------------------

// How an attempt to start a program ended.
struct ChildStart {
    enum Outcome {
        Started,     // the program's exec succeeded
        ExecFailed,  // a process was made but exec failed (`error`: EACCES, ENOENT, E2BIG...)
        NoChild,     // no process could be made (`error`: EAGAIN, ENOMEM...)
    };
    Outcome outcome = NoChild;
    int error = 0;
};

// Starts `path` with the null-terminated `argv` and the process's environment, and returns
// once its exec has succeeded or failed. The program gets descriptors 0, 1 and 2 only, an
// empty signal mask and every disposition at its default. Before the exec its process removes
// `unlinkFirst` when that is not null, and nothing else. The program is not a child of the
// caller: an intermediate process that the host's wait calls cannot see makes it and is
// reaped before this returns, so nothing is left to reap (an orphan goes to init or the nearest
// subreaper). Every string must be built before the call; safe to call from several threads.
// Throws std::bad_alloc, with nothing started, when the memory the processes need runs out.
ChildStart startProgram(const char* path, char* const argv[], const char* unlinkFirst);

// ---- Application text encoding (linux/text_encoding.cpp) --------------------------------

// The application's text encoding as an iconv name: the setting QEV_TEXT_ENCODING, else the
// codeset of the locale named by LC_ALL, LC_CTYPE or LANG (the part after the dot and
// before any '@'), else "UTF-8" (also for C, POSIX and names without a codeset).
std::string applicationTextEncoding();

// True when applicationTextEncoding() is UTF-8 (scratchFactor 3). The settings are read on
// every call; the answer is worked out again only when they differ from the last call on
// the same thread, so that a hand-out in the application's encoding costs no name parsing.
bool applicationTextEncodingIsUTF8();

// Bytes of scratch space per UTF-16 unit for a size query in `encoding`: 1 for single-byte
// encodings, 2 for Shift_JIS, EUC-KR, Big5 and GBK, 3 for UTF-8, 4 for any other.
unsigned scratchFactor(const std::string& encoding);

// Statuses of the converter, the layer's own constants.
constexpr int32_t kTextStatusOK = 0;
constexpr int32_t kTextStatusFallbackUsed = -8783;  // some characters had no exact mapping
constexpr int32_t kTextStatusOutputFull = -8785;    // the output buffer is full
constexpr int32_t kTextStatusFailed = -8784;        // any other converter failure

// One iconv conversion descriptor, owned: opened by the constructor, closed by the
// destructor on every path. Conversions towards a legacy encoding use //TRANSLIT fallbacks.
class TextConverter {
public:
    // Opens a converter from `fromEncoding` to `toEncoding`. ok() tells whether it opened.
    TextConverter(const std::string& toEncoding, const std::string& fromEncoding);
    ~TextConverter();
    TextConverter(const TextConverter&) = delete;
    TextConverter& operator=(const TextConverter&) = delete;

    bool ok() const;

    // Converts `inCount` bytes into out (at most outCapacity bytes), whole characters only.
    // Each call starts in the initial shift state and, for a stateful target, ends with the
    // sequence back to it. Stores the bytes written in *written, also when the output is
    // full. Returns kTextStatusOK, kTextStatusFallbackUsed (some characters transliterated or
    // written "?"), kTextStatusOutputFull, or kTextStatusFailed (invalid or cut input, or a
    // converter that did not open).
    int32_t convert(const unsigned char* in, size_t inCount, unsigned char* out, size_t outCapacity,
                    size_t* written);

private:
    void* handle_;
};

// ---- UTF-8 and UTF-16 (linux/utf_codec.cpp) ---------------------------------------------
//
// The library's own codec. Malformed UTF-8 (overlong forms, encoded surrogates, values
// above U+10FFFF, bytes that cannot start or continue a sequence, sequences cut short) is
// refused. Towards UTF-8, an unpaired surrogate becomes "?".

// Number of UTF-16 units that `count` bytes of UTF-8 decode to; false when malformed (*units
// is then left alone). Never reads past bytes[count - 1].
bool utf8DecodedLength(const unsigned char* bytes, size_t count, size_t* units);

// Decodes `count` bytes of UTF-8 into out, which must hold utf8DecodedLength units. False
// when malformed; nothing is promised about out then.
bool utf8Decode(const unsigned char* bytes, size_t count, uint16_t* out);

// Validates and decodes `count` bytes of UTF-8 in one pass into out, which must hold
// `count` units (UTF-8 never decodes to more units than it has bytes); *units is the number
// written. False when malformed; nothing is promised about out and *units then.
bool utf8DecodeValidating(const unsigned char* bytes, size_t count, uint16_t* out, size_t* units);

// Bytes of the UTF-8 encoding of `count` units, without a terminator.
size_t utf8EncodedLength(const uint16_t* units, size_t count);

// Encodes as many whole characters as fit into `capacity` bytes; returns the bytes written.
size_t utf8Encode(const uint16_t* units, size_t count, unsigned char* out, size_t capacity);
// The same, and *consumed is the number of units encoded: count when the whole text fit.
size_t utf8Encode(const uint16_t* units, size_t count, unsigned char* out, size_t capacity,
                  size_t* consumed);

// ---- Files read in place (linux/file_map.cpp) -------------------------------------------

// One file opened for reading, owned: the descriptor is close-on-exec from the moment it
// exists and is closed by the destructor on every path.
class ReadableFile {
public:
    enum class Opened {
        kRegular,     // a regular file, open
        kCannotOpen,  // the path cannot be opened for reading (missing, no permission, ...)
        kNotRegular,  // it opened but is a folder, a FIFO, a device or a socket (now closed)
    };
    ReadableFile() = default;
    ~ReadableFile();
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    // Opens `path` read-only without waiting for a writer (a FIFO never blocks the call)
    // and without becoming the caller's controlling terminal; keeps it only when it is a
    // regular file. Closes whatever was open before.
    Opened open(const char* path);
    // The file's size in bytes when opened.
    uint64_t size() const { return size_; }
    // Reads up to `count` bytes at `offset` (EINTR retried); the bytes read, or -1.
    long long readAt(void* out, size_t count, uint64_t offset) const;
    // The open descriptor, or -1; still owned by this object.
    int descriptor() const { return fd_; }
    // Hands the descriptor over to the caller (-1 when none is open); the caller closes it.
    int release();

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// A read-only mapping of a whole regular file, shared with the page cache (no copy is made
// and no page becomes private to the process). Unmapped by the destructor. The mapping
// stays valid after the file's descriptor is closed and after the file is renamed over or
// removed; if the file is cut short in place, touching a page beyond its new end raises
// SIGBUS in the process, as with any mapping.
class FileMapping {
public:
    FileMapping() = default;
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Maps the first `size` bytes of `file` (its size when opened); false, nothing mapped,
    // when size is 0 or the system refuses. Pages are faulted in as they are touched;
    // lookups touch few pages, so read-ahead around each fault is kept small.
    bool map(const ReadableFile& file, uint64_t size);
    const unsigned char* data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    const unsigned char* data_ = nullptr;
    uint64_t size_ = 0;
};

// Zero-filled private memory of `size` bytes, read-write, unmapped by the destructor. The
// system hands its pages out as they are first touched, so that memory read or written
// sparsely costs only the pages really used.
class ZeroedPages {
public:
    ZeroedPages() = default;
    ~ZeroedPages();
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    // Maps `size` fresh bytes (what was mapped before goes); false, nothing mapped, when
    // size is 0 or the system refuses.
    bool map(size_t size);
    void* data() const { return data_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

// ---- Application preferences (linux/preferences.cpp) ------------------------------------

enum class PreferenceKind { Absent, String, Integer, Real, Boolean, Unusable };

struct PreferenceValue {
    PreferenceKind kind = PreferenceKind::Absent;
    std::string text;       // String
    long long integer = 0;  // Integer
    double real = 0.0;      // Real
    bool boolean = false;   // Boolean
};

// The current application's preference under `name`. The application id is the setting
// QEV_APPLICATION_ID, else the executable's file name; an id that is empty, "." or "..", or
// holds a '/', has no preferences. Files, in order: ${XDG_CONFIG_HOME:-$HOME/.config}/
// preferences/ID.plist, then DIR/preferences/ID.plist for each DIR of
// ${XDG_CONFIG_DIRS:-/etc/xdg}; relative folders are ignored, and a variable that leaves no
// usable folder means its default. The first file whose top-level dict has the key gives
// the value: <string> String, <integer> Integer (64-bit; beyond it Unusable), <real> Real
// (read without the locale; beyond double range Unusable), <true/> and <false/> Boolean,
// <data>, <date>, <array>, <dict> Unusable. Keys and strings are taken exactly as written
// (white space kept, references resolved, CDATA as it stands). Files are read at each call;
// one that is missing, not a regular file, larger than 1 MiB, holds a NUL byte, nests
// elements more than 256 deep or gives one more than 256 attributes, does not parse, has
// more than comments and processing instructions after its top-level element, is not a
// <plist> with one <dict>, whose dict is not a strict key/value sequence of plist
// elements, or whose keys, strings or numbers hold an '&' that starts no predefined entity
// and no character reference to a character other than NUL counts as absent. Never throws.
PreferenceValue applicationPreference(const char* name);

}  // namespace oobe_platform

#endif  // OOBE_PLATFORM_H
