#include "ctl_common.h"
void ctl::RegisterTab() {}
