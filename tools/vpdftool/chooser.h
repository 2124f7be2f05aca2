// The certificate choice of vpdftool's commands: a chooser function in place
// of the selection dialog.
#pragma once

#include "signlib/CertificateUtility.h"

// Null brings the dialog back.
void SetCertificateChooser(PFN_SELECT_CERTIFICATE chooser, void* context);
