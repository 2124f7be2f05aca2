// What a link, an outline entry or a named destination asks a document
// window to do: scroll to a place, open a web address, open or save an
// embedded file, open a file beside the document, or one of the PDF named
// actions. Each window owns one (WindowInfo::links). UI thread only.
//
// Files are followed only by relative paths: a path starting with "/", "\"
// or "~", or a drive path ("C:\x.pdf"), does nothing, so a document cannot
// open arbitrary files of the machine. A file: URI is turned into its path
// and follows the same rules.
#pragma once

struct WindowInfo;
class PageDestination;
class DocTocItem;

class LinkNavigator {
  public:
    explicit LinkNavigator(WindowInfo* owner) : owner(owner) {}

    void FollowLink(PageDestination* dest);
    void ScrollTo(PageDestination* dest);
    // path relative to the document's folder; dest (or null) names the
    // place in the opened document.
    void LaunchFile(const wchar_t* path, PageDestination* dest);
    // The engine's named destination, or else the first outline entry whose
    // title matches the name.
    void GoToNamedDest(const wchar_t* name);

    WindowInfo* owner;
};

// Whether a link's file path may be followed (relative, no drive).
bool IsRelativeLinkPath(const wchar_t* path);
// The normalised full path a link's relative file path names beside the
// document at docPath; null when the path may not be followed.
wchar_t* LinkFilePath(const wchar_t* path, const wchar_t* docPath);

// Depth first (children before the next sibling): the destination of the
// first item whose normalised title (lower case, blanks collapsed) equals
// title, or, with partial, starts with it or has it right after a blank.
// The destination stays owned by the tree.
PageDestination* FindOutlineItemByTitle(DocTocItem* first, const wchar_t* title, bool partial);

// Lets every new window make its LinkNavigator, and the canvas follow links
// through it.
void InstallLinkNavigator();
