// The texts of the open, save and print dialogs in the languages the program
// speaks. These dialogs stand in for the system's, which speak the user's
// language; here they speak the language the program chose for its thread
// (GetThreadUILanguage), so that a Chinese program does not show English
// dialogs.
#include "commdlg_internal.h"

#include "win/langid.h"

#include <cwchar>

namespace {

// One row per dialog text, keyed by its English form; Column's result (0, 1 or 2) picks which of
// the three members Text returns.
struct DialogText {
    const wchar_t* english;
    const wchar_t* simplified;
    const wchar_t* traditional;
};

// Accelerators keep their letter, written after the text as Chinese
// dialogs write them.
const DialogText kTexts[] = {
    // Open and Save As
    {L"Open", L"打开", L"開啟"},
    {L"Save As", L"另存为", L"另存新檔"},
    {L"Look in:", L"查找范围:", L"查詢:"},
    {L"Up", L"向上", L"上一層"},
    {L"File name:", L"文件名:", L"檔案名稱:"},
    {L"Save as type:", L"保存类型:", L"存檔類型:"},
    {L"Files of type:", L"文件类型:", L"檔案類型:"},
    {L"&Save", L"保存(&S)", L"儲存(&S)"},
    {L"&Open", L"打开(&O)", L"開啟(&O)"},
    {L"Cancel", L"取消", L"取消"},
    {L"File", L"文件", L"檔案"},
    {L"The selected files are not in one folder.", L"所选文件不在同一个文件夹中。", L"選取的檔案不在同一個資料夾中。"},
    {L"Please enter a file name.", L"请输入文件名。", L"請輸入檔案名稱。"},
    {L"%1\r\nPath does not exist.\r\nCheck the path and try again.", L"%1\r\n路径不存在。\r\n请检查路径，然后重试。",
     L"%1\r\n路徑不存在。\r\n請檢查路徑，然後再試一次。"},
    {L"%1\r\nPath does not exist.", L"%1\r\n路径不存在。", L"%1\r\n路徑不存在。"},
    {L"%1\r\nFile not found.\r\nCheck the file name and try again.", L"%1\r\n找不到文件。\r\n请检查文件名，然后重试。",
     L"%1\r\n找不到檔案。\r\n請檢查檔案名稱，然後再試一次。"},
    {L"%1\r\nThis is a folder; choose a file name.", L"%1\r\n这是一个文件夹，请选择一个文件名。",
     L"%1\r\n這是資料夾，請選擇一個檔案名稱。"},
    {L"%1 already exists.\r\nDo you want to replace it?", L"%1 已存在。\r\n要替换它吗？", L"%1 已經存在。\r\n要取代它嗎？"},
    {L"Confirm Save As", L"确认另存为", L"確認另存新檔"},
    {L"Choose one file.", L"请只选择一个文件。", L"請只選擇一個檔案。"},
    // Print
    {L"Print", L"打印", L"列印"},
    {L"General", L"常规", L"一般"},
    {L"Select &printer:", L"选择打印机(&P):", L"選取印表機(&P):"},
    {L"Page range", L"页面范围", L"頁面範圍"},
    {L"&All", L"全部(&A)", L"全部(&A)"},
    {L"Se&lection", L"所选内容(&L)", L"選取範圍(&L)"},
    {L"C&urrent page", L"当前页(&U)", L"目前頁面(&U)"},
    {L"Pa&ges:", L"页码(&G):", L"頁數(&G):"},
    {L"Page numbers or ranges separated by commas, for example 1-3,5", L"页码或页码范围，以逗号分隔，例如 1-3,5",
     L"頁碼或頁碼範圍，以逗號分隔，例如 1-3,5"},
    {L"Copies", L"份数", L"份數"},
    {L"Number of &copies:", L"份数(&C):", L"份數(&C):"},
    {L"C&ollate", L"逐份打印(&O)", L"自動分頁(&O)"},
    {L"&Print", L"打印(&P)", L"列印(&P)"},
    {L"&Apply", L"应用(&A)", L"套用(&A)"},
    {L"The page range is not valid.\nEnter page numbers or ranges separated by commas, for example 1-3,5.",
     L"页面范围无效。\n请输入以逗号分隔的页码或页码范围，例如 1-3,5。",
     L"頁面範圍無效。\n請輸入以逗號分隔的頁碼或頁碼範圍，例如 1-3,5。"},
    {L"A page number is out of range.\nEnter page numbers from %1 to %2.",
     L"页码超出范围。\n请输入 %1 到 %2 之间的页码。", L"頁碼超出範圍。\n請輸入 %1 到 %2 之間的頁碼。"},
    {L"Too many page ranges.\nEnter at most %1.", L"页码范围太多。\n最多输入 %1 个。", L"頁碼範圍太多。\n最多輸入 %1 個。"},
    {L"The number of copies is out of range.\nEnter a number from 1 to %1.", L"份数超出范围。\n请输入 1 到 %1 之间的数字。",
     L"份數超出範圍。\n請輸入 1 到 %1 之間的數字。"},
};

// 0 English, 1 Simplified Chinese, 2 Traditional Chinese.
int Column() {
    // Only the thread's UI language counts; any primary language other than Chinese falls back to
    // the English column.
    LANGID id = GetThreadUILanguage();
    if (PRIMARYLANGID(id) != LANG_CHINESE) {
        return 0;
    }
    // The Traditional, Hong Kong and Macau sublanguages get Traditional Chinese; any other Chinese
    // sublanguage gets Simplified.
    switch (SUBLANGID(id)) {
        case SUBLANG_CHINESE_TRADITIONAL:
        case SUBLANG_CHINESE_HONGKONG:
        case SUBLANG_CHINESE_MACAU:
            return 2;
        default:
            return 1;
    }
}

}  // namespace

namespace commdlg::detail {

// Looks up the exact English text with wcscmp and returns the matching translation from the static
// table. The language is read on every call, so a thread that changes its UI language gets the new
// texts from its next call on. A text missing from the table comes back as the caller's own
// pointer, so it lives only as long as the argument does.
const wchar_t* Text(const wchar_t* english) {
    int column = Column();
    // English needs no lookup, so the scan of the table is skipped.
    if (column == 0) {
        return english;
    }
    for (const DialogText& t : kTexts) {
        if (std::wcscmp(t.english, english) == 0) {
            return column == 1 ? t.simplified : t.traditional;
        }
    }
    // A text with no row is shown as given, in English.
    return english;
}

// Translates first and then fills in the placeholders, so a translation may move them; for example
// "Enter page numbers from %1 to %2." with "1" and "10" becomes "Enter page numbers from 1 to 10."
// in English, and the Chinese rows put them in their own order.
std::wstring Text(const wchar_t* english, const std::wstring& first, const std::wstring& second) {
    std::wstring out;
    for (const wchar_t* p = Text(english); *p; p++) {
        // Only %1 and %2 are recognised; any other % and the character after it are copied
        // unchanged. A % at the very end sees the terminator in p[1] and is copied as text.
        if (p[0] == L'%' && (p[1] == L'1' || p[1] == L'2')) {
            out += p[1] == L'1' ? first : second;
            // Skips the digit; the loop's own increment then moves past it. Substituted text is
            // not scanned again, so a "%1" inside first stays literal.
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace commdlg::detail
