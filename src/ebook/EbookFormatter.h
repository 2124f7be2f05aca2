// The formatters of the three book types: each adapts the HTML formatter to
// the markup its document produces. EPUB follows the page markers between
// spine files, loads images and style sheets relative to the current file
// and hides elements marked hidden; MOBI resolves images by record index,
// follows "filepos" links and puts the cover on the first page; FB2 maps the
// FictionBook elements onto the HTML handling.
#pragma once

#include "ebook/HtmlFormatter.h"

#include <string>

class EpubBook;
class Fb2Book;
class MobiBook;

class EpubFormatter : public HtmlFormatter {
  public:
    EpubFormatter(FormatterParams* params, EpubBook* doc);
    ~EpubFormatter() override;

  protected:
    void ProcessTag(MarkupToken* t) override;
    void ProcessImageTag(MarkupToken* t) override;
    void ProcessPageBreakTag(MarkupToken* t) override;
    void ProcessLinkTag(MarkupToken* t) override;
    bool SkipsText() override;

  private:
    // Depth the open-tag stack falls to before the token itself is pushed or
    // popped (the tags it closes automatically).
    size_t DepthAfterClosing(MarkupToken* t) const;
    void LayOutAlt(MarkupToken* t);

    EpubBook* epubBook;
    char* pagePath = nullptr;
    size_t hiddenDepth = 0;
    // A hidden element outside the tag table: its name and nesting count.
    std::string hiddenName;
    int hiddenNameDepth = 0;
};

class MobiFormatter : public HtmlFormatter {
  public:
    MobiFormatter(FormatterParams* params, MobiBook* doc);

  protected:
    void ProcessTag(MarkupToken* t) override;
    void ProcessImageTag(MarkupToken* t) override;

  private:
    float ReadLength(TokenAttr* a);

    MobiBook* mobiBook;
};

class Fb2Formatter : public HtmlFormatter {
  public:
    Fb2Formatter(FormatterParams* params, Fb2Book* doc);

  protected:
    void ProcessTag(MarkupToken* t) override;
    void ProcessImageTag(MarkupToken* t) override;
    bool SkipsText() override { return false; }

  private:
    void HandleTitle(MarkupToken* t, bool subtitle);

    int sectionDepth = 1;
    int tocCounter = 0;
    Fb2Book* fb2Book;
};
