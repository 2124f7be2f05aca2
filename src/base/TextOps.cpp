#include "TextOps.h"
