// The object behind HACCEL, shared by resource loading and the tables made
// at run time.
#pragma once
#include "win/resource.h"

#include <vector>

struct HACCEL__ {
    std::vector<ACCEL> entries;
};
