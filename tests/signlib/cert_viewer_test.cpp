// ShowCertificateInfo: the viewer's failure as its result code and one
// failure line of its own.
#include "signlib/CertificateUtility.h"

#include "base/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

TEST(ShowCertificateInfo, AFailedViewerGivesTheLastErrorAndItsTraceLine) {
    char path[] = "/tmp/vpdf-certview-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("VPDF_TRACE", path, 1);
    setenv("VPDF_TRACE_FLAGS", "3", 1);
    RegisterTraceProvider();

    // No certificate: the viewer refuses with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(ShowCertificateInfo(nullptr, nullptr), (HRESULT)0x80070057);

    UnregisterTraceProvider();
    unsetenv("VPDF_TRACE");
    unsetenv("VPDF_TRACE_FLAGS");
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    std::string trace = text.str();
    EXPECT_NE(trace.find("ShowCertificateInfo - CryptUIDlgViewCertificate [Reason:FALSE == bResult]"),
              std::string::npos)
        << trace;
}
