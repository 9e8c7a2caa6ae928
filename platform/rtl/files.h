// File helpers: whole-file reads, crash-safe replacement, and fresh private files.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

enum class TReadResult { Ok, Missing, NotAFile, TooLarge, Failed };

// The whole of a regular file, AMaxBytes at most. The open never blocks (a
// FIFO in the file's place would hold it forever), the type is checked on
// the opened descriptor (so no other file can be swapped in after a check of
// the name), and no more than the cap is ever read (a link to /dev/zero never
// ends). A regular file is read blocking. Missing: the name leads nowhere; NotAFile: a folder, FIFO, device
// or socket; Failed: errno tells why.
TReadResult ReadRegularFile(const std::string& AFileName, std::string& AData, size_t AMaxBytes = SIZE_MAX);

// The whole file; false when it cannot be opened or read or is no regular file.
bool ReadFileBytes(const std::string& AFileName, std::string& AData);

// Fills ABuffer with ALen bytes from the kernel's random source; false when it fails.
bool RandomBytes(void* ABuffer, size_t ALen);

// Creates a new file named APrefix + ARandomLen random lower-case letters
// (from getrandom) + ASuffix in AFolder: O_CREAT|O_EXCL|O_NOFOLLOW, AMode (private
// by default; the umask applies), a new name on a clash. Returns the open
// descriptor (its name in AFileName), or -1 with errno set.
int CreateUniqueFile(const std::string& AFolder, const std::string& APrefix, const std::string& ASuffix,
                     std::string& AFileName, size_t ARandomLen = 12, int AMode = 0600);

// Writes AData to a new file beside AFileName, syncs it and renames it over
// AFileName, so a crash leaves either the old or the new file, never a torn one.
// A symbolic link is followed: its target is replaced, the link stays.
bool WriteFileAtomic(const std::string& AFileName, const std::string& AData);

// Test seam: called with the temp file's name just before the rename.
using TBeforeReplaceHook = void (*)(const std::string& ATempName);
void SetBeforeReplaceHook(TBeforeReplaceHook AHook);

// Raises the soft limit of open files to the hard limit, as long-running
// desktop programs do: the usual soft limit of 1,024 would stop a merge of
// many files or a batch of conversions while the system allows far more.
// Returns the soft limit in force afterwards (-1 when it cannot be read).
int64_t RaiseOpenFileLimit();

} // namespace plat
