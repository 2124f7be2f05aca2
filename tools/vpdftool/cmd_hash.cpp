// murmur2: the hashes the program's string containers compute for a text, so
// scripts can check them against an independent implementation.

#include "base/Dict.h"
#include "base/StrArray.h"
#include "base/TextOps.h"
#include "commands.h"

#include <cstdlib>
#include <cstring>

int CmdMurmur2(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("murmur2"));
    }
    const char* arg = argv[0];
    const char* cursor = arg;
    if (!text::IsValidUtf8(&cursor, arg + strlen(arg))) {
        return Fail("murmur2: argument is not valid UTF-8 (byte %d)", (int)(cursor - arg));
    }
    wchar_t* wide = text::Utf8ToWide(arg);
    if (!wide) {
        return Fail("murmur2: cannot convert the argument");
    }

    dict::WStrKeyHasherComparator wideHasher;
    dict::StrKeyHasherComparator utf8Hasher;
    printf("utf16le: %u\n", (unsigned)wideHasher.Hash(wide));
    printf("utf8: %u\n", (unsigned)utf8Hasher.Hash(arg));
    printf("folded: %u\n", (unsigned)HashedWStrList::Hash(wide));
    free(wide);
    return 0;
}
