// The signing libraries' step lines as the trace file receives them: the
// three formats, the 511-byte cut, the OpenSSL error taken off the queue,
// the macros' file/line/routine/condition capture, and the lines the DER
// engine writes for its failures.
#include "signlib/ASN1EngineEx.h"
#include "signlib/CertificateOperations.h"
#include "signlib/TraceLines.h"

#include "base/Log.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct StepMessage {
    std::string number;  // 10 OK, 11 Failed
    std::string line;    // unescaped
};

// The trace file shows control characters escaped; the lines are compared
// as the libraries formatted them.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The library step messages in a trace file, in order.
std::vector<StepMessage> ReadSteps(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<StepMessage> out;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::string part;
        std::istringstream fields(line);
        while (std::getline(fields, part, '\t')) {
            f.push_back(part);
        }
        if (f.size() >= 6 && f[3] == "library") {
            out.push_back({f[4], Unescape(f[5])});
        }
    }
    return out;
}

// The program's trace provider writing to a fresh file with the given flags.
class StepTrace : public testing::Test {
  protected:
    void SetUp() override {
        path = tmp.Os("trace.log");
        ERR_clear_error();
    }
    void TearDown() override {
        UnregisterTraceProvider();
        unsetenv("VPDF_TRACE");
        unsetenv("VPDF_TRACE_FLAGS");
        ERR_clear_error();
    }

    void Start(const char* flags) {
        UnregisterTraceProvider();
        unlink(path.c_str());
        setenv("VPDF_TRACE", path.c_str(), 1);
        setenv("VPDF_TRACE_FLAGS", flags, 1);
        RegisterTraceProvider();
    }

    std::vector<StepMessage> Steps() { return ReadSteps(path); }

    TempDir tmp{"vpdf-steps"};
    std::string path;
};

const char kTraceSource[] = "TestSource";

// A routine in the shape of the libraries' routines, for the macros.
HRESULT CheckedRoutine(const char* pszText, int* okLine, int* failLine) {
    *failLine = __LINE__ + 1;
    NORV_CHECK_STEP(NULL == pszText || 0 == *pszText, "Check parameter", -1);
    *okLine = __LINE__ - 1;
    return NORV_OK;
}

HRESULT OpensslRoutine() {
    ERR_raise_data(ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER, "first");
    ERR_raise_data(ERR_LIB_X509, ERR_R_MALLOC_FAILURE, "second");
    int nResult = 0;
    NORV_CHECK_STEP_OPENSSL(1 != nResult, "X509_check_purpose fill data", -1);
    return NORV_OK;
}

TEST_F(StepTrace, LineFormatsAndFlags) {
    Start("5");
    TraceLineOk("ASN1EngineEx", 120, "EncodeASN1ToMemory", "EncodeASN1Length");
    TraceLineFailed("TimeStamp", 7, "Decode_TimeStampResp", "Invalid PKIStatus in response", (HRESULT)0xA0071112,
                    "1 < nStatus");
    TraceLineFailed("ASN1EngineEx", 1, "EncodeASN1ToMemory", "New memory", -1, "NULL == *ppEncodedData");
    std::vector<StepMessage> steps = Steps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].number, "10");
    EXPECT_EQ(steps[0].line, "[ASN1EngineEx(120)]:(EncodeASN1ToMemory -- EncodeASN1Length)\t\t--OK\n");
    EXPECT_EQ(steps[1].number, "11");
    EXPECT_EQ(steps[1].line,
              "[TimeStamp(7):](Decode_TimeStampResp -- Invalid PKIStatus in response)\t\t--Failed:(0xa0071112) "
              "[Reason:1 < nStatus]\n");
    EXPECT_EQ(steps[2].line,
              "[ASN1EngineEx(1):](EncodeASN1ToMemory -- New memory)\t\t--Failed:(0xffffffff) [Reason:NULL == "
              "*ppEncodedData]\n");

    // OK lines need flag 4, Failed lines flag 1.
    struct {
        const char* flags;
        std::vector<std::string> numbers;
    } cases[] = {{"4", {"10"}}, {"1", {"11"}}, {"2", {}}, {"8", {}}, {"0", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        Start(c.flags);
        TraceLineOk("S", 1, "R", "step");
        TraceLineFailed("S", 2, "R", "step", -1, "true");
        std::vector<std::string> numbers;
        for (const StepMessage& m : Steps()) {
            numbers.push_back(m.number);
        }
        EXPECT_EQ(numbers, c.numbers);
    }
}

TEST_F(StepTrace, LongLinesAreCutTo511Bytes) {
    Start("5");
    std::string reason(600, 'r');
    TraceLineFailed("S", 1, "R", "step", -1, reason.c_str());
    std::string step(505, 's');
    TraceLineOk("S", 1, "R", step.c_str());
    std::vector<StepMessage> steps = Steps();
    ASSERT_EQ(steps.size(), 2u);
    std::string failedHead = "[S(1):](R -- step)\t\t--Failed:(0xffffffff) [Reason:";
    EXPECT_EQ(steps[0].line, failedHead + reason.substr(0, 511 - failedHead.size()));
    // 11 bytes of frame before the step: the "--OK" part falls off.
    std::string okLine = "[S(1)]:(R -- " + step;
    EXPECT_EQ(steps[1].line, okLine.substr(0, 511));

    char buf[kTraceLineBufferSize];
    FormatTraceLineFailed(buf, "S", 1, "R", "step", -1, reason.c_str(), nullptr);
    EXPECT_EQ(strlen(buf), 511u);
}

TEST_F(StepTrace, OpensslVariantTakesTheOldestErrorOffTheQueue) {
    Start("1");
    EXPECT_EQ(OpensslRoutine(), -1);
    // The newer error of the same failure goes with it: left on the queue it
    // would become the text of the next, unrelated line.
    EXPECT_EQ(ERR_peek_error(), 0u);
    ERR_raise_data(ERR_LIB_X509, ERR_R_MALLOC_FAILURE, "next");
    TraceLineFailedOpenssl("S", 3, "R", "d2i_X509_bio", -1, "NULL == pX509Cert");
    EXPECT_EQ(ERR_peek_error(), 0u);
    // An empty queue still gives a line.
    TraceLineFailedOpenssl("S", 4, "R", "BIO_new_mem_buf", -1, "NULL == pBio");

    std::vector<StepMessage> steps = Steps();
    ASSERT_EQ(steps.size(), 3u);
    const std::string& first = steps[0].line;
    EXPECT_EQ(first.rfind("[TestSource(", 0), 0u) << first;
    EXPECT_NE(first.find("):](OpensslRoutine -- X509_check_purpose fill data)\t\t--Failed:(0xffffffff) "
                         "[Reason:1 != nResult] Openssl error:"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("asn1 encoding routines"), std::string::npos) << first;
    EXPECT_NE(steps[1].line.find("[Reason:NULL == pX509Cert] Openssl error:"), std::string::npos) << steps[1].line;
    EXPECT_NE(steps[1].line.find("x509 certificate routines"), std::string::npos) << steps[1].line;
    EXPECT_NE(steps[2].line.find("[Reason:NULL == pBio] Openssl error:00000000:"), std::string::npos) << steps[2].line;
}

TEST_F(StepTrace, OpensslErrorIsTakenEvenWhenTracingIsOff) {
    Start("0");
    EXPECT_EQ(OpensslRoutine(), -1);
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_TRUE(Steps().empty());
}

TEST_F(StepTrace, ARoutineNamesItsOwnErrorNotOneLeftBefore) {
    Start("1");
    ERR_raise_data(ERR_LIB_X509, ERR_R_MALLOC_FAILURE, "left by an earlier call");
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    X509* cert = nullptr;
    EXPECT_EQ(ConvertCertDataToX509(junk, sizeof(junk), &cert), -1);
    EXPECT_EQ(ERR_peek_error(), 0u);
    std::vector<StepMessage> steps = Steps();
    ASSERT_FALSE(steps.empty());
    const std::string& last = steps.back().line;
    EXPECT_NE(last.find("(ConvertCertDataToX509 -- d2i_X509_bio)"), std::string::npos) << last;
    EXPECT_NE(last.find("Openssl error:"), std::string::npos) << last;
    EXPECT_EQ(last.find("x509 certificate routines"), std::string::npos) << last;
}

TEST_F(StepTrace, MacrosCaptureLineRoutineAndConditionText) {
    Start("5");
    int okLine = 0, failLine = 0;
    EXPECT_EQ(CheckedRoutine("x", &okLine, &failLine), NORV_OK);
    EXPECT_EQ(CheckedRoutine("", &okLine, &failLine), -1);
    std::vector<StepMessage> steps = Steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].line,
              "[TestSource(" + std::to_string(okLine) + ")]:(CheckedRoutine -- Check parameter)\t\t--OK\n");
    EXPECT_EQ(steps[1].line, "[TestSource(" + std::to_string(failLine) +
                                 "):](CheckedRoutine -- Check parameter)\t\t--Failed:(0xffffffff) [Reason:NULL == "
                                 "pszText || 0 == *pszText]\n");
}

// Failed lines of the DER engine itself.
TEST_F(StepTrace, EngineFailureLines) {
    Start("1");
    NodeEx* root = NewNodeEx(ASN1_TAG_C_SEQUENCE);
    for (int i = 1; i < 129; i++) {
        NodeEx* parent = NewNodeEx(ASN1_TAG_C_SEQUENCE);
        AddChild(root, parent);
        root = parent;
    }
    unsigned char* out = nullptr;
    uint32_t size = 0;
    int level = 0;
    EXPECT_EQ(EncodeASN1ToMemory(root, &out, &size, &level), NORV_E_ASN1_TOO_DEEP);
    delete root;

    const unsigned char bad[] = {0x30, 0x05, 0x02, 0x01, 0x01};
    NodeEx* decoded = nullptr;
    EXPECT_EQ(DecodeASN1MemoryEx(bad, sizeof(bad), &decoded), -1);

    std::vector<StepMessage> steps = Steps();
    ASSERT_FALSE(steps.empty());
    const std::string& deep = steps.front().line;
    EXPECT_EQ(deep.rfind("[ASN1EngineEx(", 0), 0u) << deep;
    EXPECT_NE(deep.find("):](EncodeASN1ToMemory -- Check recursive deep level)\t\t--Failed:(0xa0071102) "
                        "[Reason:*pnCurrentDeepLevel > MAX_RECURSIVE_DEEP_LEVEL]\n"),
              std::string::npos)
        << deep;
    // Each level on the way up reports the failed child.
    EXPECT_NE(steps[1].line.find("(EncodeASN1ToMemory -- EncodeASN1Memory)\t\t--Failed:(0xa0071102) [Reason:NORV_OK "
                                 "!= nResult]"),
              std::string::npos)
        << steps[1].line;
    const std::string& decode = steps.back().line;
    EXPECT_NE(decode.find("(DecodeASN1MemoryEx -- Read length octets)\t\t--Failed:(0xffffffff) [Reason:"
                          "nValueOffset + nValueLength > nLimit (2 + 5 > 5)]"),
              std::string::npos)
        << decode;
}

// Runs in a child process: with the address space capped just above what
// the process uses, a 40 MiB encoding cannot get its output buffer. The
// lines go to the parent's trace file.
void EncodeUnderCappedMemory(const std::string& tracePath) {
    setenv("VPDF_TRACE", tracePath.c_str(), 1);
    setenv("VPDF_TRACE_FLAGS", "1", 1);
    RegisterTraceProvider();
    NodeEx* leaf = NewNodeEx(ASN1_TAG_P_OCTET_TTRING);
    leaf->nValueLength = leaf->nContentSize = 40u << 20;
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm || fscanf(statm, "%ld", &pages) != 1) {
        exit(2);
    }
    fclose(statm);
    rlim_t cap = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (16u << 20);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = cap;
    if (setrlimit(RLIMIT_AS, &lim) != 0) {
        exit(3);
    }
    unsigned char* out = nullptr;
    uint32_t size = 0;
    HRESULT result = EncodeASN1ToMemory(leaf, &out, &size, nullptr);
    exit(result == -1 && out == nullptr && size == 0 ? 0 : 1);
}

// The child must be a fresh process: the allocator reuses the heaps that
// earlier tests' threads reserved, where 40 MiB still fit under the cap. The
// "threadsafe" style runs this test again from its start in a new process,
// which finds the parent's trace file in the environment.
TEST(StepTraceAllocation, FailedAllocationOfTheOutput) {
    const char kPathVariable[] = "VPDF_TEST_CAPPED_TRACE";
    const char* inherited = getenv(kPathVariable);
    // The child finds the parent's folder; only the parent makes one.
    std::optional<TempDir> dir;
    std::string path;
    if (inherited) {
        path = inherited;
    } else {
        dir.emplace("vpdf-steps");
        path = dir->Os("trace.log");
        setenv(kPathVariable, path.c_str(), 1);
    }
    std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EncodeUnderCappedMemory(path), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    unsetenv(kPathVariable);

    std::vector<StepMessage> steps = ReadSteps(path);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].number, "11");
    EXPECT_NE(steps[0].line.find("):](EncodeASN1ToMemory -- New memory)\t\t--Failed:(0xffffffff) [Reason:NULL == "
                                 "*ppEncodedData]\n"),
              std::string::npos)
        << steps[0].line;
}

TEST_F(StepTrace, TracingOffChangesNoResult) {
    const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    for (const char* flags : {"0xF", "0"}) {
        SCOPED_TRACE(flags);
        Start(flags);
        NodeEx* root = nullptr;
        ASSERT_EQ(DecodeASN1MemoryEx(der, sizeof(der), &root), NORV_OK);
        unsigned char* out = nullptr;
        uint32_t size = 0;
        int level = 0;
        ASSERT_EQ(EncodeASN1ToMemory(root, &out, &size, &level), NORV_OK);
        EXPECT_EQ(std::vector<unsigned char>(out, out + size), std::vector<unsigned char>(der, der + sizeof(der)));
        delete[] out;
        delete root;
        EXPECT_EQ(Steps().empty(), std::string(flags) == "0");
    }
}

}  // namespace
