// The mui toolkit: controls, events and painting, layouts, styles, fonts
// and measuring graphics, text renderers, and controls built from a
// definition text. See README.md.
#pragma once

#include "mui/MuiBase.h"
#include "mui/MuiButton.h"
#include "mui/MuiControl.h"
#include "mui/MuiCss.h"
#include "mui/MuiEventMgr.h"
#include "mui/MuiFromText.h"
#include "mui/MuiHwndWrapper.h"
#include "mui/MuiLayout.h"
#include "mui/MuiPainter.h"
#include "mui/SigSlot.h"
#include "mui/TextRender.h"
