/* SPDX-License-Identifier: MIT */
/* qev_utility.h -- the flat utility interface of the OOBE launcher library.
 *
 * Bounded string copies and formatting, folders and temporary files, file-system and
 * character helpers, environment and preference lookup, a CRC checksum, a string hash and
 * a stopwatch. Every function is exported unmangled under exactly the name below.
 *
 * Conventions that hold for the whole header:
 *  - A destination size counts the whole destination, terminator included (bytes for
 *    char strings, code units for uint16_t strings).
 *  - Path buffers are caller-owned arrays of 1024 bytes.
 *  - Failures are results only (NULL, -1, 0 as each function says); nothing is printed and
 *    no exception leaves these functions. Wrapped system calls keep errno as set.
 *  - Heap results are allocated with malloc and freed by the caller with free.
 */
#ifndef QEV_UTILITY_H
#define QEV_UTILITY_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <utime.h>

#include "qev_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Bounded 8-bit strings ---------------------------------------------------------- */

/* Copies at most size-1 bytes of src into dst and terminates it (nothing written when size
 * is 0). Returns strlen(src); a result >= size means the copy was cut. */
QEV_EXPORT size_t safe_strcpy(char* dst, const char* src, size_t size);

/* Appends src to the string in dst within size bytes in total, terminated. When dst holds no
 * terminator in its first size bytes nothing is written. Returns the starting length of dst
 * (or size when unterminated) plus strlen(src); a result >= size means the text was cut. */
QEV_EXPORT size_t safe_strcat(char* dst, const char* src, size_t size);

/* Compares at most n bytes as unsigned characters; the sign of the 16-bit result is that of
 * the comparison. */
QEV_EXPORT int16_t safe_strcmp(const char* a, const char* b, size_t n);

/* printf into buf, at most size-1 characters plus the terminator. Returns the length of the
 * complete output (negative on an encoding error). An argument may be buf itself: the result
 * is as if the whole output were formed first and then copied into buf. */
QEV_EXPORT int safe_sprintf(char* buf, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
QEV_EXPORT int qev_snprintf(char* buf, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
QEV_EXPORT int qev_vsnprintf(char* buf, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

/* As safe_strcpy and safe_strcat, with the size second; they return dst. */
QEV_EXPORT char* qev_strcpy(char* dst, size_t size, const char* src);
QEV_EXPORT char* qev_strcat(char* dst, size_t size, const char* src);

/* Copies exactly min(dstSize, n) bytes like strncpy: src up to its terminator, then NUL
 * padding. No terminator is written when src is at least that long. Returns dst. */
QEV_EXPORT char* qev_strncpy(char* dst, size_t dstSize, const char* src, size_t n);

/* Appends at most min(dstSize - strlen(dst) - 1, n) bytes of src and a terminator. dst must
 * hold a terminated string shorter than dstSize. Returns dst. */
QEV_EXPORT char* qev_strncat(char* dst, size_t dstSize, const char* src, size_t n);

/* A malloc'ed copy of s, or NULL when memory is exhausted (or s is NULL). Free with free. */
QEV_EXPORT char* qev_strdup(const char* s);

/* ---- Bounded 16-bit strings --------------------------------------------------------- */

/* Copies units up to src's 0 unit, keeping dst terminated within size units (nothing when
 * size is 0). */
QEV_EXPORT void safe_u16strcpy(uint16_t* dst, const uint16_t* src, size_t size);

/* Appends src to dst within size units, terminated; nothing when dst has no 0 unit within
 * its first size units. */
QEV_EXPORT void safe_u16strcat(uint16_t* dst, const uint16_t* src, size_t size);

/* ---- Folders and temporary files ---------------------------------------------------- */

/* 1 when an entry exists at path (following symbolic links), else 0. */
QEV_EXPORT int qev_exists(const char* path);

/* unlink(2) and mkdir(2) with mode 0755; the system's result and errno unchanged. */
QEV_EXPORT int qev_unlink(const char* path);
QEV_EXPORT int qev_mkdir(const char* path);

/* Writes "/tmp" into buf and returns buf; NULL (buf untouched) when size is 4 or less. */
QEV_EXPORT char* qev_tempdir(char* buf, size_t size);

/* Replaces the trailing X's of pathTemplate (at least one) in place by random letters and
 * digits so that no entry of that name exists, creates the file exclusively with mode 0600
 * whatever the creation mask (O_CREAT|O_EXCL|O_NOFOLLOW: an existing file or symbolic link
 * at the name is never opened or followed; another name is tried, up to 10000 times) and
 * opens it "w+" (close-on-exec). Stores the stream through file and returns pathTemplate;
 * on failure (no X, folder missing, every name tried taken) stores NULL and returns NULL.
 * The caller closes the stream with fclose and owns the file. */
QEV_EXPORT char* qev_mkftemp(char* pathTemplate, FILE** file);

/* The machine-wide folder for add-on software of a vendor: /opt, or QEV_COMMON_FILES_DIR
 * when set and not empty (read with secure_getenv). Created (one level, mode 0755) when
 * missing. Returns buf (1024 bytes), or NULL when it cannot be created, is not a folder, is
 * a relative path, or its path does not fit 1023 bytes. */
QEV_EXPORT char* qev_common_files_dir(char* buf);

/* The maker's folder "<common files>/Halvo", created (mode 0755) when missing; any existing
 * entry of that name counts, a symbolic link as itself, even one that leads nowhere. Returns
 * buf, or NULL when the common folder is unavailable, the maker's folder cannot be created,
 * or its path does not fit 1023 bytes (nothing is created then: a cut path would name
 * another folder). */
QEV_EXPORT char* qev_halvo_common_files_dir(char* buf);

/* The common files folder itself (no maker folder, no language tag), created when missing. */
QEV_EXPORT char* qev_halvo_common_files_dir_for_ISOTag(char* buf);

/* ---- File-system helpers ------------------------------------------------------------ */

/* Pass-through wrappers of fopen, stat (links followed), lstat, utime and realpath: the
 * system's result and errno unchanged; a NULL path gives NULL or -1 with errno EFAULT.
 * qev_realpath with a NULL buf returns a malloc'ed path (free it); a caller's buf is a path
 * buffer of 1024 bytes, and a resolved path that does not fit in it gives NULL with errno
 * ENAMETOOLONG (nothing is written past the 1024 bytes). */
QEV_EXPORT FILE* qev_fopen(const char* path, const char* mode);
QEV_EXPORT int qev_stat(const char* path, struct stat* info);
QEV_EXPORT int qev_lstat(const char* path, struct stat* info);
QEV_EXPORT int qev_utime(const char* path, const struct utimbuf* times);
QEV_EXPORT char* qev_realpath(const char* path, char* buf);

/* The last component of path and the path without it, by the POSIX rules ("/usr/lib" gives
 * "lib" and "/usr"; NULL, "" and "name" give "." as folder). path is not modified. The result
 * lives in storage of this library, one per function and thread, that the next call of the
 * same function on the same thread overwrites; copy it before that. NULL (ENAMETOOLONG) for a
 * path of PATH_MAX bytes or more. */
QEV_EXPORT char* qev_basename(const char* path);
QEV_EXPORT char* qev_dirname(const char* path);

/* 1 when the access test for writing / reading succeeds for the real user, else 0 (also for
 * a NULL path). */
QEV_EXPORT int qev_is_writable(const char* path);
QEV_EXPORT int qev_is_readable(const char* path);

/* 1 when stat succeeds and the entry is a directory (links followed), else 0. */
QEV_EXPORT int qev_is_directory(const char* path);

/* The resolved path (no links, no "." or "..") of the library file holding this code, into
 * buf (1024 bytes); NULL when the loader cannot tell, the path cannot be resolved or it does
 * not fit 1023 bytes. qev_objdir writes the folder of that file into buf instead; it uses the
 * storage of qev_dirname. */
QEV_EXPORT char* qev_objpath(char* buf);
QEV_EXPORT char* qev_objdir(char* buf);

/* Reads a whole file into a malloc'ed buffer of size+1 bytes (size from stat), zero-filled,
 * stored in *data, and returns the bytes read: at most size, fewer when the file ends early
 * (not a failure; the rest stays zero), so the text is always NUL-terminated. Returns -1 and
 * sets *data to NULL for a NULL or empty path, a missing file, a folder, or a failed
 * allocation or open; -1 without touching anything for a NULL data. The caller frees *data
 * with free. */
QEV_EXPORT long qev_readfile(void** data, const char* path);

/* Reads one line of bytes into buf, keeping at most size-1 of them (the rest of the line is
 * read and dropped) and terminating buf. A line ends at LF, CR, CR LF or the end of input;
 * a character after a CR other than LF is given back to start the next line. Returns the
 * bytes stored (a NUL byte counts), or -1 when none was stored and the end of input was met
 * (read errors look like the end). -1 also for a NULL file or buf or a size below 1. */
QEV_EXPORT int qev_fgetline(FILE* file, char* buf, int size);

/* UTF-16 (up to the 0 unit) to UTF-8 and back, as new zero-terminated malloc'ed strings
 * (free them). qev_utf16string returns NULL for malformed UTF-8 (overlong forms, encoded
 * surrogates, values above U+10FFFF, cut sequences); qev_utf8string writes an unpaired
 * surrogate as "?". Both return NULL for a NULL text or when memory is exhausted. */
QEV_EXPORT char* qev_utf8string(const uint16_t* text);
QEV_EXPORT uint16_t* qev_utf16string(const char* text);

/* The first character of s that occurs in set (the terminator never matches), or NULL; NULL
 * also when s or set is NULL. */
QEV_EXPORT char* qev_strpbrk(const char* s, const char* set);

/* strsep: returns the token at *cursor, ends it at the first delimiter (overwritten with a
 * terminator) and moves *cursor past it, or sets *cursor to NULL when there is none. NULL
 * when cursor or *cursor is NULL. "a,,b" gives "a", "", "b", then NULL. */
QEV_EXPORT char* qev_strsep(char** cursor, const char* delimiters);

/* ASCII-only character classes over the low 8 bits of c, whether plain char is signed or
 * not; bytes 0x80..0xFF are never letters or digits; no locale. 1 or 0. */
QEV_EXPORT int qev_islower(char c);
QEV_EXPORT int qev_isupper(char c);
QEV_EXPORT int qev_isdigit(char c);
QEV_EXPORT int qev_isalpha(char c);
QEV_EXPORT int qev_isalnum(char c);

/* Upper-case hexadecimal of length bytes into buf (2*length+1 bytes), terminated; returns
 * 2*length. With a NULL buf returns 2*length+1, the size needed. -1 for NULL data, a length
 * <= 0, or a length whose text size would not fit an int. */
QEV_EXPORT int qev_binToHex(const unsigned char* data, int length, char* buf);

/* Bytes of a hexadecimal text (pairs of 0-9, A-F, a-f) into buf (no terminator); returns
 * the bytes stored. With a NULL buf returns strlen(hex)/2 without reading the digits. -1 for
 * NULL hex (or a count beyond INT_MAX), -2 for an odd length, -3 at the first pair that is
 * not two hex digits (the bytes of earlier pairs stay in buf). */
QEV_EXPORT int qev_hexToBin(const char* hex, unsigned char* buf);

/* ---- Environment, preferences, checksum, hash, stopwatch --------------------------- */

/* The setting `name` into dst (size bytes, terminator included). Returns 1 when a value was
 * stored, else 0.
 *
 * The application's preferences come first (XML property lists, see README.md: the user's
 * file under XDG_CONFIG_HOME, then the system ones under XDG_CONFIG_DIRS, for the id
 * QEV_APPLICATION_ID or the executable's name; files are read at each call, and one that is
 * missing, larger than 1 MiB, malformed or not a property list counts as absent; a key that
 * a file's dict holds more than once answers with its first value). A value found there
 * decides alone, even when unusable; the environment is not read then:
 *  - string: copied whole with its terminator (1), or 0 with dst untouched when it does
 *    not fit or is not valid UTF-8. Strings and keys are taken exactly as written in the
 *    file: white space, tabs and line ends are kept, not condensed (a key " K " answers for
 *    " K " only); references (&amp; and the like) are resolved, CDATA taken as it stands.
 *    A file whose key, string or number holds a bare '&', an unknown entity, or a character
 *    reference to NUL or to no character (a surrogate, past U+10FFFF) is malformed;
 *  - integer: "%ld", real: "%lf" (six decimals), true/false: "YES"/"NO"; each cut to fit
 *    like snprintf, and 1 even when cut;
 *  - data, date, array, dict, or a number out of the 64-bit or double range: 0, dst
 *    untouched.
 * Otherwise the environment variable is copied with its terminator (1), or 0 with dst
 * untouched when it is unset or holds size bytes or more. 0 for a NULL name or dst. */
QEV_EXPORT int qev_getenv(const char* name, char* dst, size_t size);

/* qev_getenv into a 16-byte buffer, read as a truth value: 0 when nothing was stored or the
 * text is "", "0", "NO", "no", "FALSE" or "false" (case matters); 1 for any other text, so
 * "No", "off" and "0.000000" (a real preference of zero) are true. */
QEV_EXPORT int qev_getenv_bool(const char* name);

/* The 256-entry table of the reflected CRC-32 polynomial 0xEDB88320 (the table of zlib's
 * crc32), each 32-bit entry in a 64-bit word. */
QEV_EXPORT extern const uint64_t gCRCTable[256];

/* Reflected CRC-32 of the file's contents with the register starting at 0 and no final
 * inversion: zlib's crc32(0xFFFFFFFF, data, n) ^ 0xFFFFFFFF. "123456789" gives 0x2DFD2D88.
 * Exactly the size that stat gave enters: a file that grows is cut there, and bytes missing
 * from one that ends early count as zeros. The file is read in blocks, so memory stays
 * bounded. 0 for a NULL or empty path, a missing or unopenable file, or a folder (0 is
 * also the checksum of an empty file). */
QEV_EXPORT uint32_t qev_checksum(const char* path);

/* System V ELF hash over length bytes, each byte taken as a signed 8-bit value (so bytes
 * above 0x7F differ from the standard hash: "\xE9" gives 0x0FFFFF19). Always below
 * 0x10000000; 0 for no bytes or NULL data. */
QEV_EXPORT uint32_t qev_elf_hash(const char* data, size_t length);

/* Process-wide stopwatch, shared by all threads without a lock. qev_reset_timer sets the
 * start to now (0, or -1 when the clock cannot be read, the start then unchanged);
 * qev_time_report gives the milliseconds since the start (the epoch before any reset)
 * without changing it. Whole milliseconds stay exact up to 2^24 ms (about 4.7 hours). */
QEV_EXPORT int qev_reset_timer(void);
QEV_EXPORT float qev_time_report(void);

#ifdef __cplusplus
}
#endif

#endif /* QEV_UTILITY_H */
