#include "signing/SignHandlerTable.h"

#include "signing/PKCS7Signer.h"

// Constant-initialised: it is set before any code of the program runs.
SignHandlerTable gSigningHandlers = {.SignHashPKCS1 = ReaderDefaultHandler_SignHashPKCS1};
