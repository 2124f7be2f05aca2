// Replaces the program's empty chooser hook (a weak definition in the
// signing library) with the one the commands set.
#include "chooser.h"

namespace {
PFN_SELECT_CERTIFICATE gChooser = nullptr;
void* gContext = nullptr;
}  // namespace

void SetCertificateChooser(PFN_SELECT_CERTIFICATE chooser, void* context) {
    gChooser = chooser;
    gContext = chooser ? context : nullptr;
}

PFN_SELECT_CERTIFICATE CertificateChooserInstead(void** context) {
    *context = gContext;
    return gChooser;
}
