/*
 * Tests a trace provider built on Windows-style event-tracing calls, which writes one
 * tab-separated line per message to the file named by VPDF_TRACE. The TraceFile fixture points
 * that variable at a file in a fresh temporary folder, clears VPDF_TRACE_FLAGS and the callback
 * record, and unregisters after each test. Register installs RecordingCallback, which captures the
 * logger handle and enable flags once the provider is enabled. Tests register formats for kModule,
 * send messages with that handle through TraceMessage or TraceMessageArgs, and read the file back
 * with Lines and Split. The fields checked are time, process:thread, sequence, module, message
 * number and one field per argument.
 */
#include "win/errors.h"
#include "win/kernel.h"
#include "win/trace.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// kControl is passed at registration, kModule has message formats, and kUnknown has none, so its
// lines show the GUID itself.
const GUID kControl = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const GUID kModule = {0xA1B2C3D4, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}};
const GUID kUnknown = {0x0000ABCD, 0x00EF, 0x0123, {0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23}};

// Records what RecordingCallback saw; it is reset in SetUp and before each repeated registration.
struct CallbackLog {
    int enables = 0;
    TRACEHANDLE logger = 0;
    ULONG flags = 0;
};
CallbackLog gCallback;

// Only enable requests are recorded, and every code returns success. The logger handle comes out
// of the request buffer, and its flags are read from it at once.
ULONG RecordingCallback(WMIDPREQUESTCODE code, void* context, ULONG* bufferSize, void* buffer) {
    if (code == WMI_ENABLE_EVENTS) {
        gCallback.enables++;
        gCallback.logger = GetTraceLoggerHandle(buffer);
        gCallback.flags = GetTraceEnableFlags(gCallback.logger);
    }
    return ERROR_SUCCESS;
}

// getline drops a trailing empty field, so one is added when the line ends in the separator; "a\t"
// gives {"a", ""}. This lets the field counts detect an empty last argument.
std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, sep)) {
        parts.push_back(part);
    }
    if (!line.empty() && line.back() == sep) {
        parts.push_back("");
    }
    return parts;
}

// A trace file in a fresh folder, VPDF_TRACE pointing at it, and a provider
// registered on demand; everything is undone after each test.
class TraceFile : public testing::Test {
  protected:
    void SetUp() override {
        path = tmp.Os("trace.log");
        setenv("VPDF_TRACE", path.c_str(), 1);
        unsetenv("VPDF_TRACE_FLAGS");
        gCallback = CallbackLog();
    }
    void TearDown() override {
        // Tests that unregister themselves reset registration to 0, so it is never unregistered
        // twice.
        if (registration) {
            UnregisterTraceGuids(registration);
        }
        unsetenv("VPDF_TRACE");
        unsetenv("VPDF_TRACE_FLAGS");
    }

    // ASSERT in a void helper returns only from the helper, so the calling test carries on after a
    // failure.
    void Register() {
        ASSERT_EQ(
            RegisterTraceGuidsW(RecordingCallback, nullptr, &kControl, 0, nullptr, nullptr, nullptr, &registration),
            (ULONG)ERROR_SUCCESS);
    }

    // Binary mode avoids newline translation. getline strips each '\n', so the count equals the
    // number of messages written.
    std::vector<std::string> Lines() {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
        return lines;
    }
    std::string Content() {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir tmp{"vpdf-trace"};
    std::string path;
    TRACEHANDLE registration = 0;
};

// The last string holds type letters, one per argument. Judging by the tests, s shows bytes as
// text, w shows UTF-16 and x shows hex. Number 4 has two letters, so any third argument has none.
void RegisterModuleFormats() {
    const TraceMessageFormat formats[] = {
        {kModule, 1, "mod", "s"},
        {kModule, 2, "mod", "w"},
        {kModule, 3, "mod", "x"},
        {kModule, 4, "mod", "sx"},
    };
    RegisterTraceMessageFormats(formats, 4);
}

}  // namespace

// Without VPDF_TRACE, registration still yields a handle, but the callback never fires and no file
// is created. Unregistering a second time fails, and registration is zeroed so TearDown skips it.
TEST_F(TraceFile, WithoutTraceFileTheProviderIsNeverEnabled) {
    unsetenv("VPDF_TRACE");
    Register();
    EXPECT_NE(registration, 0u);
    EXPECT_EQ(gCallback.enables, 0);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(UnregisterTraceGuids(registration), (ULONG)ERROR_SUCCESS);
    EXPECT_EQ(UnregisterTraceGuids(registration), (ULONG)ERROR_INVALID_PARAMETER);
    registration = 0;
}

// An unset or empty value gives the default 0xF. Decimal or 0x/0X hex is accepted, and anything
// signed, padded, partly numeric or above 32 bits gives 0. The provider is still enabled exactly
// once, even when the flags are 0.
TEST_F(TraceFile, EnableFlagsComeFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        ULONG flags;
    } cases[] = {
        {nullptr, 0xF},
        {"", 0xF},
        {"4", 4},
        {"0x4", 4},
        {"0X1f", 0x1F},
        {"12", 12},
        {"0", 0},
        {"4294967295", 0xFFFFFFFF},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"4294967296", 0},
        {"0x100000000", 0},
        {"0x", 0},
        {"4x", 0},
        {"abc", 0},
        {"-1", 0},
        {" 4", 0},
        {"0x1g", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv("VPDF_TRACE_FLAGS", c.value, 1);
        } else {
            unsetenv("VPDF_TRACE_FLAGS");
        }
        // Reset per case, because Register runs again inside one test.
        gCallback = CallbackLog();
        Register();
        EXPECT_EQ(gCallback.enables, 1);
        EXPECT_NE(gCallback.logger, 0u);
        EXPECT_EQ(gCallback.flags, c.flags);
        EXPECT_EQ(GetTraceEnableFlags(gCallback.logger), c.flags);
        // Unregistering before the next case makes the following Register read the environment
        // again.
        UnregisterTraceGuids(registration);
        registration = 0;
    }
}

TEST_F(TraceFile, FileIsCreatedPrivateAndAppendedTo) {
    { std::ofstream(path) << "earlier\n"; }
    Register();
    RegisterModuleFormats();
    // Arguments are (pointer, size_t length) pairs ended by nullptr, and the length 2 includes the
    // terminator. With flags 0, the time, thread and sequence fields print as "-".
    EXPECT_EQ(TraceMessage(gCallback.logger, 0, &kModule, 1, "a", (size_t)2, nullptr), (ULONG)ERROR_SUCCESS);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier");
    // The earlier line survives, so the file is opened for appending.
    EXPECT_EQ(lines[1], "-\t-\t-\tmod\t1\ta");

    UnregisterTraceGuids(registration);
    registration = 0;
    unlink(path.c_str());
    Register();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // After the file is removed, registering again creates it with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceFile, HeaderFieldsFollowTheMessageFlags) {
    Register();
    RegisterModuleFormats();
    // With these four flags every header field is filled instead of "-".
    ULONG flags = TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP | TRACE_MESSAGE_SYSTEMINFO;
    ASSERT_EQ(TraceMessage(gCallback.logger, flags, &kModule, 1, "one", (size_t)4, nullptr), (ULONG)ERROR_SUCCESS);
    ASSERT_EQ(TraceMessage(gCallback.logger, flags, &kModule, 1, "two", (size_t)4, nullptr), (ULONG)ERROR_SUCCESS);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> a = Split(lines[0], '\t');
    std::vector<std::string> b = Split(lines[1], '\t');
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), 6u);
    EXPECT_TRUE(std::regex_match(a[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)"))) << a[0];
    // The thread field is the caller's process and thread id, here the test's own thread.
    EXPECT_EQ(a[1], std::to_string(getpid()) + ":" + std::to_string(gettid()));
    // The sequence rises by exactly one between consecutive messages.
    EXPECT_EQ(std::stoul(b[2]), std::stoul(a[2]) + 1);
    EXPECT_EQ(a[3], "mod");
    EXPECT_EQ(a[4], "1");
    EXPECT_EQ(a[5], "one");
    EXPECT_EQ(b[5], "two");
}

TEST_F(TraceFile, ArgumentsAreShownByTheirRegisteredTypes) {
    Register();
    RegisterModuleFormats();
    const char16_t pair[] = u"A\U0001F600";
    const char16_t lone[] = {0xD800, u'x', 0};
    const char16_t cut[] = u"ab\0cd";
    const uint32_t code = 0x80004005;
    const uint8_t bytes[] = {1, 2, 3};
    // For s, text stops at the first nul within the length; tab, newline, backslash, CR, control
    // bytes and invalid UTF-8 are escaped as \xHH in uppercase hex, while valid multibyte UTF-8
    // passes through. For w, UTF-16 becomes UTF-8, a lone surrogate becomes U+FFFD, and an odd
    // length is shown as hex. For x, four bytes print as a 0x value, other lengths as byte hex,
    // and null data as nothing.
    struct Case {
        uint16_t number;
        const void* data;
        size_t length;
        const char* shown;
    } cases[] = {
        {1, "abc", 4, "abc"},
        {1, "abc", 3, "abc"},  // no terminator inside the length
        {1, "ab\0cd", 6, "ab"},
        {1, "", 1, ""},
        {1, "a\tb\nc\\d\r\x01\x7f", 11, "a\\tb\\nc\\\\d\\r\\x01\\x7F"},
        {1, "\xff\xc3(\xed\xa0\x80", 7, "\\xFF\\xC3(\\xED\\xA0\\x80"},  // invalid UTF-8, encoded surrogate
        {1, "\xe7\x94\xb5\xe5\xad\x90", 7, "\xe7\x94\xb5\xe5\xad\x90"},
        {2, pair, sizeof(pair), "A\xF0\x9F\x98\x80"},
        {2, lone, sizeof(lone), "\xEF\xBF\xBDx"},
        {2, cut, sizeof(cut), "ab"},
        {2, u"a\n", 6, "a\\n"},
        {2, "abc", 3, "616263"},  // odd length is not UTF-16
        {3, &code, 4, "0x80004005"},
        {3, bytes, 3, "010203"},
        {3, nullptr, 4, ""},
    };
    for (const Case& c : cases) {
        TraceArgument arg = {c.data, c.length};
        EXPECT_EQ(TraceMessageArgs(gCallback.logger, 0, &kModule, c.number, &arg, 1), (ULONG)ERROR_SUCCESS);
    }
    std::vector<std::string> lines = Lines();
    // One line per case, in the order sent.
    ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(i);
        std::vector<std::string> f = Split(lines[i], '\t');
        ASSERT_EQ(f.size(), 6u);
        EXPECT_EQ(f[4], std::to_string(cases[i].number));
        EXPECT_EQ(f[5], cases[i].shown);
    }
}

TEST_F(TraceFile, SeveralArgumentsAndUnknownMessages) {
    Register();
    RegisterModuleFormats();
    const uint32_t code = 5;
    // Varargs pairs as the provider's callers pass them; the third argument
    // has no type letter.
    ASSERT_EQ(TraceMessage(gCallback.logger, 0, &kModule, 4, "text", (size_t)5, &code, sizeof(code), "zz", (size_t)2,
                           nullptr),
              (ULONG)ERROR_SUCCESS);
    // A number the module did not register keeps the module's name.
    ASSERT_EQ(TraceMessage(gCallback.logger, 0, &kModule, 9, "q", (size_t)1, nullptr), (ULONG)ERROR_SUCCESS);
    // A GUID with no formats prints braced, and its argument prints as raw bytes in memory order.
    ASSERT_EQ(TraceMessage(gCallback.logger, 0, &kUnknown, 7, &code, sizeof(code), nullptr), (ULONG)ERROR_SUCCESS);
    // A message without arguments ends right after its number.
    ASSERT_EQ(TraceMessage(gCallback.logger, 0, &kUnknown, 8, nullptr), (ULONG)ERROR_SUCCESS);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "-\t-\t-\tmod\t4\ttext\t0x00000005\t7A7A");
    EXPECT_EQ(lines[1], "-\t-\t-\tmod\t9\t71");
    EXPECT_EQ(lines[2], "-\t-\t-\t{0000ABCD-00EF-0123-4567-89ABCDEF0123}\t7\t05000000");
    EXPECT_EQ(lines[3], "-\t-\t-\t{0000ABCD-00EF-0123-4567-89ABCDEF0123}\t8");
}

TEST_F(TraceFile, FailuresWriteNothingAndKeepErrnoAndLastError) {
    Register();
    RegisterModuleFormats();
    TRACEHANDLE logger = gCallback.logger;

    errno = EDOM;
    SetLastError(1234);
    // An unusual flags value still succeeds and leaves errno and the last error unchanged; this is
    // the only line written.
    EXPECT_EQ(TraceMessage(logger, 0x2B, &kModule, 1, "x", (size_t)2, nullptr), (ULONG)ERROR_SUCCESS);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(GetLastError(), 1234u);

    // A null GUID, or a message number that does not fit 16 bits, is rejected; the unknown handle
    // gets ERROR_INVALID_HANDLE.
    EXPECT_EQ(TraceMessage(logger, 0, nullptr, 1, nullptr), (ULONG)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(TraceMessage(logger, 0, &kModule, 0x10000, nullptr), (ULONG)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(TraceMessage(logger + 1000, 0, &kModule, 1, nullptr), (ULONG)ERROR_INVALID_HANDLE);

    UnregisterTraceGuids(registration);
    registration = 0;
    EXPECT_EQ(TraceMessage(logger, 0, &kModule, 1, "late", (size_t)5, nullptr), (ULONG)ERROR_INVALID_HANDLE);
    SetLastError(0);
    // GetTraceEnableFlags returns 0 for a stale handle and reports the error through the last
    // error.
    EXPECT_EQ(GetTraceEnableFlags(logger), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(Lines().size(), 1u);
}

// The folder in the path does not exist, so the open fails. Registration still succeeds, but the
// path is reported on stderr and the provider is never enabled.
TEST_F(TraceFile, UnopenableFileLeavesTheProviderDisabled) {
    std::string bad = tmp.Os("missing/trace.log");
    setenv("VPDF_TRACE", bad.c_str(), 1);
    testing::internal::CaptureStderr();
    Register();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gCallback.enables, 0);
    EXPECT_NE(err.find(bad), std::string::npos) << err;
}

// Each required pointer left null is rejected before any callback runs.
TEST_F(TraceFile, RegistrationRejectsMissingArguments) {
    TRACEHANDLE h = 0;
    EXPECT_EQ(RegisterTraceGuidsW(nullptr, nullptr, &kControl, 0, nullptr, nullptr, nullptr, &h),
              (ULONG)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegisterTraceGuidsW(RecordingCallback, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &h),
              (ULONG)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegisterTraceGuidsW(RecordingCallback, nullptr, &kControl, 0, nullptr, nullptr, nullptr, nullptr),
              (ULONG)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(gCallback.enables, 0);
}

TEST_F(TraceFile, LinesOfConcurrentThreadsStayWhole) {
    Register();
    RegisterModuleFormats();
    const int kThreads = 8;
    const int kPerThread = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            // Long enough that a line needs more than one pipe-sized chunk.
            std::string text(5000, (char)('a' + t));
            for (int i = 0; i < kPerThread; i++) {
                // The length adds one for the terminator, so each line carries exactly 5000
                // letters.
                TraceMessage(gCallback.logger, TRACE_MESSAGE_SEQUENCE, &kModule, 1, text.c_str(), text.size() + 1,
                             nullptr);
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    std::vector<std::string> lines = Lines();
    // No message may be lost or split across lines.
    ASSERT_EQ(lines.size(), (size_t)(kThreads * kPerThread));
    unsigned long lastSeq = 0;
    for (const std::string& line : lines) {
        std::vector<std::string> f = Split(line, '\t');
        ASSERT_EQ(f.size(), 6u);
        unsigned long seq = std::stoul(f[2]);
        // The sequence must rise strictly in file order, so numbering and writing happen in the
        // same order.
        EXPECT_GT(seq, lastSeq);
        lastSeq = seq;
        ASSERT_EQ(f[5].size(), 5000u);
        // Each line holds a single repeated letter, which proves that no other thread's output was
        // interleaved.
        EXPECT_EQ(f[5], std::string(5000, f[5][0]));
    }
}
