// The signatures panel (the tree on the sidebar's Signatures tab) and the
// signature status banner above the document.
#pragma once

#include "win/commctrl.h"
#include "win/window.h"

struct WindowInfo;
class DocTosItem;

constexpr int IDC_TOS_TREE = 1153;
constexpr int IDC_SIGNATURE_BANNER = 1158;
constexpr int IDC_SIGNATURE_BANNER_CLOSE = 1159;
// The banner's height in pixels.
constexpr int kSignatureBannerHeight = 40;
// The banner's background and its bottom line.
constexpr COLORREF kSignatureBannerColor = RGB(199, 227, 248);
constexpr COLORREF kSignatureBannerLineColor = RGB(107, 107, 107);

void CreateTosTree(WindowInfo* win);
void LoadTosTree(WindowInfo* win);
void ClearTosTree(WindowInfo* win);
// Appends to win->signatureTreeExpanded the ids of the nodes below first
// whose expansion differs from their default.
void CollectTosExpansionState(WindowInfo* win, HTREEITEM first);
LRESULT OnTosTreeNotify(NMHDR* hdr, WindowInfo* win);
// Acts on a tree item (null: the selection): the signature's details open
// the properties dialog; other nodes jump to their field.
void GoToTosItem(HTREEITEM item, HWND tree, WindowInfo* win, bool always);

void CreateSignatureBanner(WindowInfo* win);
void RefreshSignatureBanner(WindowInfo* win);
void ShowSignatureBanner(WindowInfo* win, bool show);

// Sets gSignaturesTab, the banner's frame hooks and the signature dialogs.
void InstallSignatureUI();
