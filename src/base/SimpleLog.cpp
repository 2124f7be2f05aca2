/*
 * Log writes each wide message to standard error as UTF-8 plus a line feed, and LogF formats first
 * and hands its text to Log; a failed conversion or allocation drops the message.
 */
#include "base/SimpleLog.h"

#include "base/TextOps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace slog {

void Logger::LogF(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    wchar_t* message = text::FormatVW(fmt, args);
    va_end(args);
    Log(message);
    free(message);
}

StderrLogger::~StderrLogger() {
    fflush(stderr);
}

void StderrLogger::Log(const wchar_t* message) {
    if (!message) {
        return;
    }
    char* utf8 = text::WideToUtf8(message);
    if (!utf8) {
        return;
    }
    // Message and line end in one write, so lines of two threads stay whole.
    size_t len = strlen(utf8);
    // realloc keeps the UTF-8 text and adds room for the line feed and a new zero; if it fails,
    // utf8 is still valid and is freed here.
    char* line = static_cast<char*>(realloc(utf8, len + 2));
    if (!line) {
        free(utf8);
        return;
    }
    line[len] = '\n';
    line[len + 1] = 0;
    fwrite(line, 1, len + 1, stderr);
    free(line);
}

}  // namespace slog
