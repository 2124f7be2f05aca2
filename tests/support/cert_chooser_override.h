// Lets a test replace the certificate selection dialog: defines the
// chooser hook that the program leaves empty (a weak definition there).
// Include it in ONE source file of a test binary.
#pragma once

#include "signlib/CertificateUtility.h"

namespace testchooser {
inline PFN_SELECT_CERTIFICATE gChooser = nullptr;
inline void* gContext = nullptr;
}  // namespace testchooser

// Null brings the dialog back.
inline void SetCertificateChooser(PFN_SELECT_CERTIFICATE chooser, void* context) {
    testchooser::gChooser = chooser;
    testchooser::gContext = chooser ? context : nullptr;
}

PFN_SELECT_CERTIFICATE CertificateChooserInstead(void** context) {
    *context = testchooser::gContext;
    return testchooser::gChooser;
}
