// An engine whose pages hold given texts, laid out on a grid: character c of
// line l sits at x = 10 + 10c, y = 10 + 20l, 10 wide and 12 high; the "\n"
// between lines gets a separator box. Boxes can be replaced per page, and
// text extraction is counted.
#pragma once

#include "engines/BaseEngine.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <thread>
#include <vector>

class FakeEngine : public BaseEngine {
  public:
    explicit FakeEngine(std::vector<std::wstring> pages) : pages(std::move(pages)) {
        for (size_t p = 0; p < this->pages.size(); p++) {
            std::vector<IntRect> b;
            int line = 0, col = 0;
            for (wchar_t c : this->pages[p]) {
                if (c == L'\n') {
                    b.push_back(IntRect());
                    line++;
                    col = 0;
                } else {
                    b.push_back(IntRect(10 + 10 * col, 10 + 20 * line, 10, 12));
                    col++;
                }
            }
            boxes.push_back(b);
        }
    }

    std::vector<std::wstring> pages;
    std::vector<std::vector<IntRect>> boxes;
    std::atomic<int> textCalls{0};
    int extractDelayMs = 0;
    DoubleRect mediabox{0, 0, 600, 800};
    // Copies (when allowed) count their text calls in the original's.
    bool duplicable = false;
    std::atomic<int>* callCounter = &textCalls;
    // Text calls made on this very engine (not on its copies).
    std::atomic<int> ownCalls{0};
    // The text of holdPage (on copies too) waits until *release is set.
    int holdPage = 0;
    std::atomic<bool>* release = nullptr;

    BaseEngine* Duplicate() override {
        if (!duplicable) {
            return nullptr;
        }
        auto* copy = new FakeEngine(pages);
        copy->extractDelayMs = extractDelayMs;
        copy->callCounter = callCounter;
        copy->holdPage = holdPage;
        copy->release = release;
        return copy;
    }
    const wchar_t* GetFilePath() const override { return nullptr; }
    int GetPageCount() const override { return (int)pages.size(); }
    DoubleRect GetPageMediaBox(int) override { return mediabox; }
    PageBitmap* RenderPageBitmap(int, float, int, const DoubleRect*, RenderPurpose, AbortCookie**) override {
        return nullptr;
    }
    bool DrawPageToDC(HDC, IntRect, int, float, int, const DoubleRect*, RenderPurpose, AbortCookie**) override {
        return false;
    }
    DoubleRect ConvertRect(DoubleRect r, int, float, int, bool) override { return r; }
    DoublePoint ConvertPoint(DoublePoint pt, int, float, int, bool) override { return pt; }
    unsigned char* LoadFileBytes(size_t*) override { return nullptr; }
    bool SaveCopyAs(const wchar_t*) override { return false; }
    // A held page's reading ends (null) once the stop switch is stopped.
    wchar_t* GetPageTextStoppable(int pageNo,
                                  const wchar_t* lineSep,
                                  IntRect** coordsOut,
                                  RenderPurpose target,
                                  AbortSwitch* stop) override {
        readStop = stop;
        wchar_t* text = GetPageText(pageNo, lineSep, coordsOut, target);
        readStop = nullptr;
        return text;
    }
    static inline thread_local AbortSwitch* readStop = nullptr;
    wchar_t* GetPageText(int pageNo, const wchar_t*, IntRect** coordsOut, RenderPurpose) override {
        (*callCounter)++;
        ownCalls++;
        while (pageNo == holdPage && release && !*release) {
            if (readStop && readStop->Stopped()) {
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (extractDelayMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(extractDelayMs));
        }
        const std::wstring& t = pages[(size_t)pageNo - 1];
        if (t.empty()) {
            return nullptr;
        }
        wchar_t* s = (wchar_t*)calloc(t.size() + 1, sizeof(wchar_t));
        wmemcpy(s, t.c_str(), t.size());
        if (coordsOut) {
            const std::vector<IntRect>& b = boxes[(size_t)pageNo - 1];
            *coordsOut = (IntRect*)calloc(b.size() + 1, sizeof(IntRect));
            for (size_t i = 0; i < b.size(); i++) {
                (*coordsOut)[i] = b[i];
            }
        }
        return s;
    }
    bool BenefitsFromClipping(int) override { return false; }
    wchar_t* GetDocProperty(DocPropertyId) override { return nullptr; }
    bool CanSaveUserAnnotations(bool) override { return false; }
    void SetUserAnnotations(GrowArray<UserAnnotation>*) override {}
    const wchar_t* GetFileExtension() const override { return L".pdf"; }
    GrowArray<PageElement*>* GetPageElements(int) override { return nullptr; }
    PageElement* GetElementAt(int, DoublePoint) override { return nullptr; }
    bool TryLoadPage(int) override { return true; }
};
