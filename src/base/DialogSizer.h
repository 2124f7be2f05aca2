// Makes an ordinary dialog resizable: it cannot become smaller than it was,
// its controls move or stretch with it as a table says, and a size grip
// shows in its bottom-right corner while it is not maximised.
#pragma once

#include "win/window.h"

#include <cstdint>

// Control table entry flags.
#define DS_MoveX 1
#define DS_MoveY 2
#define DS_SizeX 4
#define DS_SizeY 8
// The flags of the entry that ends a table.
#define DS_EndOfTable 0xFFFFFFFFu

struct DialogSizerItem {
    uint32_t id;
    uint32_t flags;
};

// Replaces an earlier sizer of the dialog. The table is copied; it must end
// with an entry whose flags are DS_EndOfTable. False when memory runs out
// (the dialog is then left without a sizer).
bool MakeDialogResizable(HWND hwnd, const DialogSizerItem* items);
