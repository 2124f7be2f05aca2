// Saving a download from an embedded page: the data goes only where the
// user chooses in the save dialog; a cancelled dialog writes nothing.
#include "window_fixture.h"

#include "base/TextOps.h"
#include "win/driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace shelltest;

namespace {

// The fixture switches the dialog driver on before each test. At teardown it requires that the
// driver recorded no failures, then resets the driver.
class EmbeddedDownloadTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        drv::SetActive(true);
    }
    void TearDown() override {
        EXPECT_TRUE(drv::Failures().empty());
        drv::Reset();
        WindowTest::TearDown();
    }
};

// Converts UTF-8 to a wide string, freeing the buffer Utf8ToWide returns.
std::wstring W(const std::string& s) {
    wchar_t* w = text::Utf8ToWide(s.c_str());
    std::wstring r = w;
    free(w);
    return r;
}

TEST_F(EmbeddedDownloadTest, DataIsWrittenOnlyWhereTheUserChooses) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    std::string dir = TestDir() + "/embedded_download";
    mkdir(dir.c_str(), 0700);
    // The array holds 11 bytes including the terminator; passing 10 writes only the text.
    const unsigned char data[] = "DOWNLOADED";
    // The driver answers the save prompt with chosen.bin, so the "../.." name the page suggests
    // never decides where data goes.
    drv::ExpectFile(drv::Prompt::SaveFile, W(dir + "/chosen.bin"));
    EXPECT_TRUE(win->SaveEmbeddedDownload(L"../../files/setup.zip", data, 10));
    std::ifstream in(dir + "/chosen.bin", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "DOWNLOADED");

    drv::Answer cancel;
    cancel.cancel = true;
    // A cancel answer makes the save return false, and no file appears under the suggested name.
    drv::Expect(drv::Prompt::SaveFile, 0, L"", cancel);
    EXPECT_FALSE(win->SaveEmbeddedDownload(L"files/other.zip", data, 10));
    EXPECT_EQ(access((dir + "/other.zip").c_str(), F_OK), -1);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
}

}  // namespace
