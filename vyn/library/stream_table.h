#pragma once

// The streams scripts may use
//
// A stream value (VVT_FILE) is a bare stream pointer that nothing counts, so a script
// can still hold one after fclose, or hold a null one from a failed fopen. The library
// therefore keeps a process-wide table of the streams it handed out: the three
// standard streams and every stream fopen or freopen opened. A stream native accepts
// a pointer only while it is in the table; a closed stream leaves it, so using or
// closing it again is a type error instead of a use of freed memory.
//
// A closed stream's address must not come back from a later fopen either, or an old
// value would pass for the new stream and write into another file. fclose therefore
// closes the file but keeps the runtime's stream record (about half a kilobyte) as
// long as any machine exists, since only a machine's values can still hold it; the
// records are freed when the last machine ends.
//
// The table also holds, per stream, the half of a surrogate pair that the wide
// natives have pending: getwc decodes one UTF-8 character but hands out one UTF-16
// unit per call, and putwc needs both halves before it can encode one.
//
// The standard streams are shared with the host (its printer may write to stdout),
// so fclose of one flushes it and leaves it open.
//
// Several machines may run on several threads; every access takes the table's lock.

#include <cstdio>

#include "vyn/platform/types.h"

class VynStreamTable {
  public:
    static VynStreamTable& instance();

    // Enters a stream the library opened (null is ignored).
    void add(std::FILE* f);
    // True while f is open and known to the library.
    bool contains(std::FILE* f) const;
    static bool isStandard(std::FILE* f) { return f == stdin || f == stdout || f == stderr; }
    // Closes f and forgets it, answering fclose's result; a standard stream is only
    // flushed. EOF for a stream not in the table.
    int close(std::FILE* f);
    // Forgets f, which the runtime closed itself (a failed freopen), keeping its record
    // like close does.
    void forget(std::FILE* f);
    // Machines count themselves in and out; the last one out frees the kept records.
    void machineStarted();
    void machineEnded();
    // The records of closed streams kept so far.
    size_t retiredCount() const;
    // Forgets f's pending surrogate halves (after a seek or reopen).
    void clearPending(std::FILE* f);

    // A low surrogate decoded by the last wide read and not yet handed out.
    bool takePendingRead(std::FILE* f, VynChar& unit);
    void setPendingRead(std::FILE* f, VynChar unit);
    // A high surrogate written by putwc and waiting for its low half (0: none).
    VynChar takePendingWrite(std::FILE* f);
    void setPendingWrite(std::FILE* f, VynChar unit);

  private:
    VynStreamTable();
};

// Writes U+FFFD for a high surrogate putwc left waiting, before any other output or
// the stream's end, since the pair can no longer be completed.
void vynFlushPendingWrite(std::FILE* f);
