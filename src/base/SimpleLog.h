// Log sinks for progress reports of the batch modes (benchmarks, stress
// tests): a logger takes one message per line, without its line end.
#pragma once

namespace slog {

class Logger {
  public:
    virtual ~Logger() = default;
    // Takes one message without line end; a null message is ignored.
    virtual void Log(const wchar_t* message) = 0;
    // Formats with the C runtime's wide conventions ("%s" is a wide string)
    // and passes the text to Log.
    void LogF(const wchar_t* fmt, ...);
};

// Writes each message and a line feed to standard error, as UTF-8.
class StderrLogger : public Logger {
  public:
    ~StderrLogger() override;
    void Log(const wchar_t* message) override;
};

}  // namespace slog
