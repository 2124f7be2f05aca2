// Library chatter in fuzz targets. Some libraries print a line for every
// oddity they meet, which under a fuzzer floods the log. Quiet silences the
// C library's stdout and stderr descriptors while a library call runs;
// the sanitizers report through a copy of the real stderr, so a fault found
// inside the call is still shown.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// Present only in sanitizer builds.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

class Quiet {
  public:
    Quiet() {
        static const int realStderr = [] {
            int fd = dup(2);
            if (fd >= 0 && __sanitizer_set_report_fd) {
                __sanitizer_set_report_fd((void*)(long)fd);
            }
            return fd;
        }();
        (void)realStderr;
        fflush(stdout);
        fflush(stderr);
        savedOut = dup(1);
        savedErr = dup(2);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
            close(null);
        }
    }
    ~Quiet() {
        fflush(stdout);
        fflush(stderr);
        if (savedOut >= 0) {
            dup2(savedOut, 1);
            close(savedOut);
        }
        if (savedErr >= 0) {
            dup2(savedErr, 2);
            close(savedErr);
        }
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

  private:
    int savedOut = -1;
    int savedErr = -1;
};
