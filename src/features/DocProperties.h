// The document properties window: one row per known property of the open
// document (label left, value right), Escape closes it, Copy puts every row
// on the clipboard. The texts of the rows (dates in the user's format, sizes
// with the user's separators, paper names in inches or centimetres) are
// built here apart from the window so that they can be checked alone.
#pragma once

#include "engines/BaseEngine.h"
#include "win/types.h"

#include <string>
#include <vector>

struct PropertyRow {
    const wchar_t* label = nullptr;  // translated, not owned
    std::wstring value;
};

// A stored date in the user's short date format, followed by the time
// unless it is midnight; as stored when it does not parse. PDF dates are
// "D:YYYYMMDDHHmmSS..." (the zone is ignored), others "YYYY-MM-DD" with an
// optional "THH:MM:SSZ".
std::wstring FormatDocDate(const wchar_t* raw, bool isPdf);
// "1.46 KB (1,500 Bytes)".
std::wstring FormatFileSizeText(int64_t bytes);
// "8.50 x 11.00 in (Letter)" from the size in inches; centimetres when
// metric.
std::wstring FormatPageSizeText(double dxInch, double dyInch, bool metric);
// The known words of a file-structure list ("linearized,tagged", ...).
std::wstring FormatPdfOptimizations(const wchar_t* list);
// Whether the user's measurement system is metric.
bool UserMeasureIsMetric();

// What the rows are made from. pageNo 0: no page size row.
struct PropertySource {
    BaseEngine* engine = nullptr;
    const wchar_t* filePath = nullptr;
    bool isPdf = true;
    int pageNo = 0;
    int rotation = 0;
    bool metric = false;
};
std::vector<PropertyRow> BuildPropertyRows(const PropertySource& src);
// Every row as "label value\r\n".
std::wstring PropertiesCopyText(const std::vector<PropertyRow>& rows);

// The properties window of the document window `owner` (activated when it
// exists); rows as built above.
void ShowPropertiesWindow(HWND owner, std::vector<PropertyRow> rows, COLORREF background);
void ClosePropertiesWindowOf(HWND owner);
