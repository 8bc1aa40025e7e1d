/* SPDX-License-Identifier: MIT */
/* quarbit_dictionary.h -- the public interface of the Lexvana string dictionary.

  A dictionary maps byte-string keys to localized UTF-16 strings. It is read from a stream
  holding one of its forms:
    - text: one entry per line, "$$$key=value" inside quotation marks (the "$$$" may be left
      out), in UTF-16 of either byte order with a byte-order mark, or without a mark in the
      application's text encoding. Values carry escapes (\n \r \t \b \", caret escapes such
      as ^C for the copyright sign, references #{name} and #{U+XXXX}), resolved when read;
    - compiled: files starting with the 21 bytes "Lexvana Binary Format", versions 1.0 and
      1.5 (hash-table form), 2.0 to 2.127 (fast-array form) and 3.0 (the in-place form: an
      exact key index and the entries, used where they lie; see ReadFile).
  Lookups take a literal "[$$$]key[=default text]" and return the stored value, else the
  default text with its escapes resolved, else the empty string.

  Threads. Separate dictionaries and the values they return, used on separate threads,
  never interfere: no lookup changes any state shared between dictionaries without
  synchronisation, and choices made at first use (the caret escape table) are made once,
  safely. Beyond that, one fully loaded dictionary may be shared by many threads for
  Lookup, IsValid and the hand-outs of the values it returns (quarbit::Lexvana: IsEmpty,
  GetCStringSize, GetCString), all at the same time. The key iteration (HasMoreKey,
  NextKey) and Read stay one thread at a time: while one thread reads or iterates, no other
  thread may use that dictionary. A value returned by Lookup stays valid and unchanged
  after later reads of its dictionary and after the dictionary is destroyed. All of this
  holds for a dictionary whose 3.0 file is mapped (ReadFile) as for any other.
  Allocation failure throws std::bad_alloc; a Read that throws it changes nothing of a
  compiled file's and keeps whole text lines only (see Read).
*/
#ifndef QUARBIT_DICTIONARY_H
#define QUARBIT_DICTIONARY_H

#include <fstream>
#include <istream>

#include "qev_cxx17.h"  // needs C++17; says so clearly otherwise
#include "qev_export.h"
#include "quarbit_lexvana.h"
#include "quarbit_types.h"

namespace quarbit_private {
class Dictionary;
}

namespace quarbit {

/* Input stream types a dictionary may be read from; any std::istream will do. A file
   stream that is not open delivers no bytes (and so reads as an empty text dictionary). */
typedef std::ifstream basic_ifstream;
typedef std::istream basic_irstream;

class QEV_EXPORT Dictionary {
public:
    /* Makes an empty, valid dictionary. useFastArray true keeps entries in the compact
       id-based store (the usual choice), false in a chained hash table. A compiled file
       chooses the store of its own form when it is read (2.x: the id-based store; 1.0 and
       1.5: the hash table); text entries go into the store in use. */
    explicit Dictionary(bool useFastArray);

    /* Frees the dictionary and all its entries. */
    ~Dictionary();

    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    /* Reads a whole dictionary from `stream`, which must stand at its start and be open
       for binary input (std::ios::binary). Entries are added to what the dictionary
       already holds; a later text line or merged block replaces the value of a key that
       is already present.

       One rule for every read. A compiled file is stored whole or not at all, from any
       stream, in either store: when it is damaged, cut short, refused (see Layering) or
       memory runs out while it is read, the dictionary holds exactly what it held before
       the Read (the same values, keys, iteration and NumKeys). IsValid() then becomes false
       for a damaged, cut or refused file, and stays as it was when the Read throws
       std::bad_alloc. A text file keeps the lines before a failing one, and a line is never
       stored in part: each key answers with its old or its new value. Out of memory is
       thrown to the caller as std::bad_alloc.

       Streams. The same bytes give the same dictionary whatever stream carries them (a
       file, a pipe or other stream that cannot seek, a stream buffer that seeks by offsets
       only) and whatever the stream's exceptions() ask for: the end of the file is not an
       error. Afterwards the stream keeps its exception mask, and its state is what the read
       left (eofbit and failbit where it reached the end), as a read of the stream to its end
       leaves it but without the exception the mask asks for. A stream buffer that fails (one opened on a folder, an I/O
       error, a buffer that throws) ends the read as a damaged file does: IsValid() becomes
       false, a compiled file stores nothing, a text file keeps the lines before, and the
       stream's badbit is set, which throws std::ios_base::failure when the stream's
       exceptions() ask for badbit, as its own reads would.

       Layering: a compiled file whose form uses the other store than the one in use (1.0
       or 1.5 over entries in the id-based store, 2.x over entries in the hash table) first
       has the entries already held carried into its own store, and is then read over them
       exactly as over entries of that store:
         - 1.x: its entries are searched first, so a key present in both answers with the
           file's value; the earlier entry stays behind it (the key counts twice, and the
           iteration yields both), as when a 1.x file is read over a hash table;
         - 2.x: the carried entries take ids 0 to n-1 (one per key, with the value a lookup
           gave); a block with base id 0 merges (a key present in both takes the file's
           value), one with base id n is appended (the key keeps its earlier value), any
           other base id is not read, as over entries read from text.
       Every lookup of a key the file does not hold answers as before. Carrying takes every
       entry the store counts: an entry of the id-based store that no lookup finds (listed
       under no bucket, or under another bucket than its key's) is iterated and counted in
       the hash table as before, still found by no lookup; entries deleted by a merge are no
       keys and are not carried. When the entries held cannot all be carried, the file is
       refused: the id-based store cannot hold an empty key or a key or value of more than
       65535 bytes; the hash table cannot hold a value stored without a key (a 2.x block
       without keys). Any Read ends a key iteration under way (see HasMoreKey).

       Nothing else is reported: a null stream, a damaged or truncated compiled file, a
       compiled version this library does not know, a text line that starts with "$" but
       not with "$$$", or (in the id-based store) a text entry whose key or value takes more
       than 65535 bytes makes IsValid() false (for good); such a line stores nothing, and
       the other lines stay usable.
       Throws HVErrException when a line of a multibyte text file cannot be converted from
       the application's text encoding; entries stored before that line stay. The stream
       is not closed.
       A 3.0 file is read with one read of its bytes into one buffer, which the dictionary
       then uses as it stands: no entry is made, copied or indexed. Layered, it answers for
       each key it holds with its own value and leaves every other key as it was (as a 2.x
       block of base id 0 merges), over entries of either store and over other 3.0 files;
       the iteration yields each key once, with the value a lookup gives. Whatever is read
       after it (text, 1.x, 2.x) treats its entries as any entries held: they are carried
       into the store in use first, each key's value replacing the one held there, and when
       that store cannot hold one of them (the id-based store: an empty key, a key or value
       over 65535 bytes) that later read is refused, IsValid() false, nothing changed.
       Nothing in a 3.0 file is trusted: a header that does not check (its own check value,
       its sizes against the file's) refuses the file (IsValid() false, nothing stored); an
       entry whose offsets or lengths do not fit the file, or that its key's probe does not
       reach, answers as a miss and is left out of the iteration. A damaged value answers
       with bytes of the file all the same: its UTF-8 hand-out comes from its stored UTF-8
       form when that is valid UTF-8 of the right length, else from its UTF-16 form, so the
       two may differ in a damaged file, but the hand-out is always valid UTF-8. No lookup
       reads outside the file, looks at more index slots than the file's probe limit, or
       loops. The one rule above holds for 3.0 files as for the other compiled forms. */
    void Read(std::istream* stream);

    /* Reads the file at `path` exactly as Read would read it from a std::ifstream opened on
       it in binary mode, except that a 3.0 file is mapped read-only and used in place: its
       pages are the page cache's, shared by every process that maps the file, and nothing
       of it is copied into the process (opening costs a header check, whatever the size;
       each lookup touches a few pages). Returns true once the file was read, whatever the
       read found (see IsValid); false, with the dictionary unchanged, when `path` is null,
       cannot be opened for reading, or is not a regular file (a folder, a FIFO, a device,
       a socket). The descriptor is close-on-exec and closed before ReadFile returns; the
       mapping lives as long as the dictionary or any value looked up in it.
       What a host must not do to a mapped file: change it in place. Replace it by writing
       a new file and renaming it over the old one (as ldct compile does): the dictionary
       and its values keep the old file's pages, and the next ReadFile sees the new one.
       Writing into the mapped file changes what lookups answer, and may answer them from
       a half-written state (the checks above still keep every read inside the mapping,
       but a value's UTF-8 form is checked once, at its first hit, so a form written over
       later is handed out as it then stands, valid UTF-8 or not);
       cutting it short (truncate, or a copy written over it in place) makes a lookup that
       touches a page past the new end raise SIGBUS in the host. */
    bool ReadFile(const char* path);

    /* True unless a Read met a problem (see Read). */
    bool IsValid() const;

    /* The string for a lookup literal: "$$$key", "key", "$$$key=default" or "key=default".
       The key is everything after the optional "$$$" up to the first "=", compared byte by
       byte (no case folding, no trimming). On a hit the stored value is returned and the
       default ignored. On a miss the default text is returned with its escapes resolved:
       its bytes are read as UTF-8 when info is given with useUTF8 1, otherwise (a null
       info, useUTF8 0) in the application's text encoding: under UTF-8 "D\xC3\xA9faut"
       is "Défaut", under ISO-8859-1 each byte is the character of the same value (0 to
       255), under Shift_JIS a two-byte character is one. A null or empty literal, a
       literal starting with one or two dollar signs but not three, and a miss without
       default text return the empty string. Throws HVErrException when a default text is
       not valid in the encoding info names (under UTF-8 a lone byte E9, for one). */
    Lexvana Lookup(const char* literal, const EncodingInfo* info);

    /* The number of keys in the store in use. */
    long NumKeys();

    /* Key iteration:
           while (dict.HasMoreKey()) {
               char* key = dict.NextKey();
               if (key) { ... use key, for example Lookup(key, 0) ... }
               dict.Release(&key);
           }
       HasMoreKey advances to the next key and returns false after the last one, which
       rearms the iteration: the next call starts a new pass. One iteration state per
       dictionary. A Read ends the pass under way, at any point: until the next HasMoreKey
       the position holds no key (NextKey returns null), and that call starts a new pass
       over everything the dictionary then holds. Keys already handed out stay valid. NextKey returns the key at the current position as a new NUL-terminated
       string, or null when the position holds no key; give every key back with Release. */
    bool HasMoreKey();
    char* NextKey();

    /* Frees a key returned by NextKey and sets *key to null. Does nothing for a null key
       pointer or a null *key. */
    void Release(char** key);

private:
    quarbit_private::Dictionary* fImpl;  // owned
};

}  // namespace quarbit

#endif  // QUARBIT_DICTIONARY_H
