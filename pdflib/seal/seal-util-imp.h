// Internals shared by the seal-util units.
#pragma once

// The NID of an SM object identifier (the SM objects registered first);
// NID_undef when it is unknown.
int vp_sm_nid(const char* oid);
