/*
 * Tests the trace provider, the crash log, the simple logger and the perf timer. TraceSession
 * points VPDF_TRACE at a fresh file and VPDF_TRACE_FLAGS at a flag set, registers the provider
 * again, and Messages reads the file back as tab-separated lines. The trace tests check which flag
 * lets each kind of message through: 4 for informational text, 2 for negative results, 1 for
 * failed library steps and 8 for function entry and exit. They also check the length limits on
 * formatted text and how null and empty texts are shown. The crash log tests look only at the part
 * of the shared log added after the test starts.
 */
#include "base/Log.h"
#include "base/PerfTimer.h"
#include "base/SimpleLog.h"

#include "win/kernel.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One traced message as the trace file shows it.
struct Message {
    // The fourth field of the line; the first three are read past and never checked.
    std::string module;
    std::string number;
    // Every field after the fifth, in order; an empty last argument is kept.
    std::vector<std::string> args;
};

// The program's provider registered against a fresh trace file with the
// given enable flags; unregistered after each test.
class TraceSession : public testing::Test {
  protected:
    void SetUp() override {
        path = tmp.Os("trace.log");
    }
    // Unregisters and clears both variables so that later tests in this binary don't find a
    // provider still writing into this test's temporary file.
    void TearDown() override {
        UnregisterTraceProvider();
        unsetenv("VPDF_TRACE");
        unsetenv("VPDF_TRACE_FLAGS");
    }

    // Unregistering first makes the new variables take effect, and deleting the file means
    // Messages sees only this session's lines, which matters when a test calls Start several times
    // in a loop. The variables are set before RegisterTraceProvider, the order these tests need
    // for the flags to apply.
    void Start(const char* flags) {
        UnregisterTraceProvider();
        unlink(path.c_str());
        setenv("VPDF_TRACE", path.c_str(), 1);
        setenv("VPDF_TRACE_FLAGS", flags, 1);
        RegisterTraceProvider();
    }

    std::vector<Message> Messages() {
        std::ifstream in(path, std::ios::binary);
        std::vector<Message> out;
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::string part;
            std::istringstream fields(line);
            while (std::getline(fields, part, '\t')) {
                f.push_back(part);
            }
            // getline on the field stream gives no empty piece after a final tab, so a line such
            // as "a\tb\t" would yield two fields instead of three; the empty last argument is
            // added back here.
            if (!line.empty() && line.back() == '\t') {
                f.push_back("");
            }
            // A line with fewer than five fields fails the test and is skipped, so it never
            // reaches the indexing below.
            EXPECT_GE(f.size(), 5u) << line;
            if (f.size() < 5) {
                continue;
            }
            out.push_back({f[3], f[4], std::vector<std::string>(f.begin() + 5, f.end())});
        }
        return out;
    }

    TempDir tmp{"vpdf-log"};
    std::string path;
};

std::wstring Repeat(wchar_t c, size_t n) {
    return std::wstring(n, c);
}

}  // namespace

TEST_F(TraceSession, LogFKeepsTheFirst511Bytes) {
    Start("4");
    // Values around the 511-byte limit: 510 and 511 arrive whole, while 512, 600 and 2000 are all
    // cut to 511.
    const size_t lengths[] = {0, 1, 510, 511, 512, 600, 2000};
    for (size_t n : lengths) {
        LogF("%s", std::string(n, 'x').c_str());
    }
    std::vector<Message> msgs = Messages();
    ASSERT_EQ(msgs.size(), sizeof(lengths) / sizeof(lengths[0]));
    for (size_t i = 0; i < msgs.size(); i++) {
        SCOPED_TRACE(lengths[i]);
        EXPECT_EQ(msgs[i].module, "debug-log");
        EXPECT_EQ(msgs[i].number, "10");
        ASSERT_EQ(msgs[i].args.size(), 1u);
        EXPECT_EQ(msgs[i].args[0], std::string(std::min<size_t>(lengths[i], 511), 'x'));
    }
}

TEST_F(TraceSession, LogFWKeepsTheFirst255Units) {
    Start("0x4");
    const wchar_t emoji = 0x1F600;  // two UTF-16 units
    const std::string emojiUtf8 = "\xF0\x9F\x98\x80";
    // Each case pairs wide input with the UTF-8 text expected in the file. A character outside the
    // BMP takes two units and is dropped whole if only one fits: 254 'a' plus the emoji would need
    // units 255 and 256, so only the letters arrive; with 253 'a' the emoji takes units 254 and
    // 255 and fits. An empty text arrives as "<NULL>".
    struct Case {
        std::wstring text;
        std::string sent;
    } cases[] = {
        {Repeat(L'x', 255), std::string(255, 'x')},
        {Repeat(L'x', 256), std::string(255, 'x')},
        {Repeat(L'x', 300), std::string(255, 'x')},
        // 127 pairs fill 254 units; the 128th pair would split.
        {Repeat(emoji, 200),
         [&] {
             std::string s;
             for (int i = 0; i < 127; i++) {
                 s += emojiUtf8;
             }
             return s;
         }()},
        {Repeat(L'a', 254) + emoji, std::string(254, 'a')},
        {Repeat(L'a', 253) + emoji, std::string(253, 'a') + emojiUtf8},
        {L"", "<NULL>"},
    };
    for (const Case& c : cases) {
        // In LogFW's wide format, %s takes a wide string.
        LogFW(L"%s", c.text.c_str());
    }
    std::vector<Message> msgs = Messages();
    ASSERT_EQ(msgs.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < msgs.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(msgs[i].module, "debug-log");
        // The wide variant sends number 11, while LogF sends 10.
        EXPECT_EQ(msgs[i].number, "11");
        ASSERT_EQ(msgs[i].args.size(), 1u);
        EXPECT_EQ(msgs[i].args[0], cases[i].sent);
    }
}

TEST_F(TraceSession, LogFormatsUseTheRuntimeConventions) {
    Start("4");
    // %ws takes a wide string in a narrow format and %I64d a 64-bit integer: 1 << 40 is
    // 1099511627776. The narrow bytes after it are passed through unchanged.
    LogF("%ws=%I64d %s", L"size", (long long)1 << 40, "\xE7\x94\xB5");
    // In a wide format, %S takes a narrow string.
    LogFW(L"%s|%S|%d", L"wide", "narrow", -3);
    std::vector<Message> msgs = Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].args[0], "size=1099511627776 \xE7\x94\xB5");
    EXPECT_EQ(msgs[1].args[0], "wide|narrow|-3");
}

TEST_F(TraceSession, InformationIsSilentWithoutFlag4) {
    // Every flag set here lacks bit 4; 0xB is 8 + 2 + 1.
    for (const char* flags : {"0", "2", "1", "8", "0xB"}) {
        SCOPED_TRACE(flags);
        Start(flags);
        LogF("%s", "dropped");
        LogFW(L"%s", L"dropped");
        // Error 5 has a system text, so LogLastError would have something to send if bit 4 were
        // set.
        SetLastError(5);
        LogLastError();
        TraceResultMessage(0, L"dropped");
        TraceStepOk("dropped");
        std::vector<Message> msgs = Messages();
        // Flag 8 and the error flags send their own kinds, but nothing of
        // the informational ones above.
        EXPECT_TRUE(msgs.empty());
    }
}

TEST_F(TraceSession, LogLastErrorSendsTheSystemText) {
    Start("4");
    SetLastError(5);
    LogLastError();
    SetLastError(0x7FFF1234);  // no text: nothing
    LogLastError();
    std::vector<Message> msgs = Messages();
    ASSERT_EQ(msgs.size(), 1u);
    // The CR LF at the end of the system text arrives as the four characters backslash r backslash
    // n. The library step lines show tab and newline escaped the same way.
    EXPECT_EQ(msgs[0].args[0], "LogLastError: Access is denied.\\r\\n");
}

// Bit 8 alone is enough for entry (10) and exit (11) under the function-trace module. Neither the
// constructor nor the destructor changes the caller's last error or errno. A null name is shown as
// "NULL".
TEST_F(TraceSession, TraceHelperTracesEntryAndExitAndKeepsLastError) {
    Start("8");
    SetLastError(42);
    errno = EDOM;
    {
        TraceHelper trace(L"SignPDF");
        // The values set before construction are still seen inside the scope.
        EXPECT_EQ(GetLastError(), 42u);
        EXPECT_EQ(errno, EDOM);
        SetLastError(77);
        errno = ERANGE;
    }
    // Values set inside the scope survive the destructor's exit trace.
    EXPECT_EQ(GetLastError(), 77u);
    EXPECT_EQ(errno, ERANGE);
    { TraceHelper trace(nullptr); }
    std::vector<Message> msgs = Messages();
    ASSERT_EQ(msgs.size(), 4u);
    const char* expected[][2] = {{"10", "SignPDF"}, {"11", "SignPDF"}, {"10", "NULL"}, {"11", "NULL"}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(msgs[i].module, "function-trace");
        EXPECT_EQ(msgs[i].number, expected[i][0]);
        ASSERT_EQ(msgs[i].args.size(), 1u);
        EXPECT_EQ(msgs[i].args[0], expected[i][1]);
    }
}

// The provider is first left unregistered, then started with 0x7 (bits 1, 2 and 4 but not 8). In
// both cases nothing is written and the last error is untouched.
TEST_F(TraceSession, TraceHelperIsSilentWithoutFlag8) {
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered);
        if (registered) {
            Start("0x7");
        }
        SetLastError(1234);
        { TraceHelper trace(L"CertFindSigner"); }
        EXPECT_EQ(GetLastError(), 1234u);
        EXPECT_TRUE(Messages().empty());
    }
}

TEST_F(TraceSession, TraceResultMessageLevelFollowsTheSign) {
    // A code that is not negative is sent as number 14 and needs bit 4. A negative one is sent as
    // 13 and needs bit 2. For example, 0xA0071107 has its high bit set, so it goes out as 13 under
    // 0x6. The code is shown as 0x and eight upper-case hex digits, so -1 becomes 0xFFFFFFFF.
    struct Case {
        const char* flags;
        HRESULT code;
        const char* number;  // null: nothing sent
        const char* shown;
    } cases[] = {
        {"4", 0, "14", "0x00000000"},
        {"4", 5, "14", "0x00000005"},
        {"4", -1, nullptr, nullptr},
        {"2", -1, "13", "0xFFFFFFFF"},
        {"2", (HRESULT)0x80090016, "13", "0x80090016"},
        {"2", 0, nullptr, nullptr},
        {"8", -1, nullptr, nullptr},
        {"0x6", (HRESULT)0xA0071107, "13", "0xA0071107"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.code);
        Start(c.flags);
        TraceResultMessage(c.code, L"SignPDF - CryptSignHash");
        std::vector<Message> msgs = Messages();
        if (!c.number) {
            EXPECT_TRUE(msgs.empty());
            continue;
        }
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].module, "function-trace");
        EXPECT_EQ(msgs[0].number, c.number);
        ASSERT_EQ(msgs[0].args.size(), 2u);
        EXPECT_EQ(msgs[0].args[0], "SignPDF - CryptSignHash");
        EXPECT_EQ(msgs[0].args[1], c.shown);
    }
}

// A null text and an empty text are shown differently: "NULL" for the null text, "<NULL>" for the
// empty one.
TEST_F(TraceSession, TraceResultMessageNullAndEmptyTexts) {
    Start("4");
    TraceResultMessage(0, nullptr);
    TraceResultMessage(0, L"");
    std::vector<Message> msgs = Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].args[0], "NULL");
    EXPECT_EQ(msgs[1].args[0], "<NULL>");
}

TEST_F(TraceSession, LibraryStepLines) {
    const char* ok = "[ASN1EngineEx(120)]:(EncodeASN1ToMemory -- EncodeASN1Length)\t\t--OK\n";
    const char* failed =
        "[ASN1EngineEx(131):](EncodeASN1ToMemory -- New memory)\t\t--Failed:(0xffffffff) [Reason:NULL == "
        "*ppEncodedData]\n";
    // Under the library module, successful steps need bit 4 and are sent as 10, and failed steps
    // need bit 1 and are sent as 11. Null texts are sent as "NULL". 0xA (bits 8 and 2) sends
    // neither kind.
    struct Case {
        const char* flags;
        std::vector<std::pair<std::string, std::string>> sent;  // number, text
    } cases[] = {
        {"4", {{"10", "[ASN1EngineEx(120)]:(EncodeASN1ToMemory -- EncodeASN1Length)\\t\\t--OK\\n"}, {"10", "NULL"}}},
        {"1",
         {{"11",
           "[ASN1EngineEx(131):](EncodeASN1ToMemory -- New memory)\\t\\t--Failed:(0xffffffff) [Reason:NULL == "
           "*ppEncodedData]\\n"},
          {"11", "NULL"}}},
        {"0xA", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Start(c.flags);
        TraceStepOk(ok);
        TraceStepOk(nullptr);
        TraceStepFailed(failed);
        TraceStepFailed(nullptr);
        std::vector<Message> msgs = Messages();
        ASSERT_EQ(msgs.size(), c.sent.size());
        for (size_t i = 0; i < msgs.size(); i++) {
            EXPECT_EQ(msgs[i].module, "library");
            EXPECT_EQ(msgs[i].number, c.sent[i].first);
            ASSERT_EQ(msgs[i].args.size(), 1u);
            EXPECT_EQ(msgs[i].args[0], c.sent[i].second);
        }
    }
}

// After unregistering, even with all four bits set, IsTraceEnabled reports false and no kind of
// message reaches the file.
TEST_F(TraceSession, NothingIsSentAfterUnregistering) {
    Start("0xF");
    UnregisterTraceProvider();
    EXPECT_FALSE(IsTraceEnabled(TRACE_FLAG_INFO));
    LogF("%s", "late");
    TraceStepFailed("late");
    { TraceHelper trace(L"Late"); }
    EXPECT_TRUE(Messages().empty());
}

TEST(CrashLog, LinesEndWithCrLfAndEmptyTextsStillAddOne) {
    size_t before;
    // The crash log is shared by the whole process, so its length is taken first and only the text
    // added after it is compared.
    GetCrashLog(&before);
    CrashLogF("first %d", 1);
    CrashLogF("%s", "");
    CrashLogF("third %ws", L"\x7535");
    size_t len;
    const char* log = GetCrashLog(&len);
    ASSERT_NE(log, nullptr);
    // Each call appends its text and CR LF, so the empty text still adds a bare CR LF, and wide
    // text appears as UTF-8.
    EXPECT_EQ(std::string(log + before, len - before), "first 1\r\n\r\nthird \xE7\x94\xB5\r\n");
    // The returned text ends with a terminator right at the reported length.
    EXPECT_EQ(strlen(log), len);
}

TEST(CrashLog, AppendsFromSeveralThreadsDoNotInterleave) {
    size_t before;
    GetCrashLog(&before);
    const int kThreads = 8;
    const int kPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; i++) {
                CrashLogF("thread %d line %d %s", t, i, "padding padding padding padding");
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    size_t len;
    const char* log = GetCrashLog(&len);
    std::string added(log + before, len - before);
    // The added text is split on CR LF; a missing final CR LF fails the ASSERT below.
    std::set<std::string> seen;
    size_t pos = 0;
    while (pos < added.size()) {
        size_t end = added.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        seen.insert(added.substr(pos, end - pos));
        pos = end + 2;
    }
    // 8 threads times 300 lines must give 2400 distinct pieces, and the sampled lines must be
    // found whole. Interleaved appends would leave broken or merged pieces.
    EXPECT_EQ(seen.size(), (size_t)(kThreads * kPerThread));
    for (int t = 0; t < kThreads; t++) {
        for (int i = 0; i < kPerThread; i += 37) {
            std::string line =
                "thread " + std::to_string(t) + " line " + std::to_string(i) + " padding padding padding padding";
            EXPECT_TRUE(seen.count(line)) << line;
        }
    }
}

namespace {

struct CollectingLogger : slog::Logger {
    std::vector<std::wstring> messages;
    int nulls = 0;
    // Non-null texts are kept and null calls are only counted.
    void Log(const wchar_t* message) override {
        if (message) {
            messages.push_back(message);
        } else {
            nulls++;
        }
    }
};

}  // namespace

// LogF formats with the wide conventions (%s wide, %S narrow) and hands the result to Log.
TEST(SimpleLog, LogFFormatsWideAndPassesTheText) {
    CollectingLogger logger;
    logger.LogF(L"Error: file or dir %s doesn't exist", L"/tmp/\x7535.pdf");
    logger.LogF(L"%d of %S", 3, "7");
    ASSERT_EQ(logger.messages.size(), 2u);
    EXPECT_EQ(logger.messages[0], L"Error: file or dir /tmp/\x7535.pdf doesn't exist");
    EXPECT_EQ(logger.messages[1], L"3 of 7");
}

TEST(SimpleLog, StderrLoggerWritesUtf8Lines) {
    testing::internal::CaptureStderr();
    {
        slog::StderrLogger logger;
        logger.LogF(L"Error: file or dir %s doesn't exist", L"/tmp/\x7535.pdf");
        logger.Log(nullptr);
        logger.Log(L"");
        logger.Log(L"\U0001F600");
    }
    // Each text is written as UTF-8 followed by a newline. The null text writes nothing, while the
    // empty one writes a bare newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: file or dir /tmp/\xE7\x94\xB5.pdf doesn't exist\n\n\xF0\x9F\x98\x80\n");
}

TEST(PerfTimer, RunningTimerGrowsAndStoppedTimerStands) {
    PerfTimer timer;
    // An end of 0 marks a running timer.
    EXPECT_EQ(timer.end, 0);
    double first = timer.ElapsedMs();
    EXPECT_GE(first, 0.0);
    // The counter has nanosecond steps; a few calls are enough to see it move.
    double later = first;
    // The loop is capped so a stalled counter fails the test instead of hanging it.
    for (int i = 0; i < 1000000 && later <= first; i++) {
        later = timer.ElapsedMs();
    }
    EXPECT_GT(later, first);

    timer.Stop();
    EXPECT_NE(timer.end, 0);
    double stopped = timer.ElapsedMs();
    EXPECT_GE(stopped, later);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(timer.ElapsedMs(), stopped);
    }
    // Once stopped, ElapsedMs is the counter difference divided by 1e6, so the counter counts
    // nanoseconds.
    EXPECT_DOUBLE_EQ(stopped, (double)(timer.end - timer.start) / 1e6);

    int64_t stoppedAt = timer.end;
    timer.Start();
    // Start clears end back to 0 and takes a new start no earlier than the old stop.
    EXPECT_EQ(timer.end, 0);
    EXPECT_GE(timer.start, stoppedAt);
}
