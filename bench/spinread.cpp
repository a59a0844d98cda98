// Reads its standard input until the end and throws it away, never
// sleeping: the reads are non-blocking and an empty pipe is read again at
// once.  Beside cat, which sleeps in read until data comes, it shows what
// the writer pays for waking its reader.
//   COMMAND | ferry_spinread
#include <cstdio>

#include "drain.h"

int main()
{
    if (!drain(STDIN_FILENO, true)) {
        perror("ferry_spinread: read");
        return 1;
    }
    return 0;
}
