#include "win/driver.h"
#include "win/msgbox.h"

#include <gtest/gtest.h>

// Under the driver a box takes its scripted button; an unanswered box is
// closed (Cancel where there is one) and fails the run; with no driver and no
// display the default button is taken.
TEST(MessageBox, AnswersFromTheDriverOrTheDefaultButton) {
    drv::Reset();
    drv::SetActive(true);
    drv::ExpectMessageBox(IDNO, L"Overwrite");
    EXPECT_EQ(MessageBoxW(nullptr, L"Overwrite the file?", L"Save", MB_YESNO), IDNO);
    EXPECT_TRUE(drv::Failures().empty());

    EXPECT_EQ(MessageBoxW(nullptr, L"Nobody answers", L"Save", MB_YESNOCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, L"Nobody answers", L"Info", MB_OK), IDOK);
    EXPECT_EQ(drv::Failures().size(), 2u);
    drv::Reset();

    EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, L"text", nullptr, MB_OKCANCEL), IDOK);
}
