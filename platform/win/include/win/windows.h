// Umbrella header of the platform layer's Windows interfaces.
#pragma once

#include "win/types.h"
#include "win/kernel.h"
#include "win/gdi.h"
#include "win/com.h"
#include "win/crt.h"
#include "win/codepage.h"
#include "win/locale.h"
#include "win/utf16.h"
