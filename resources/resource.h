// Ids shared by the resource script and the code that loads the resources.
#pragma once

// Keyboard accelerators of the document windows; they send WM_COMMAND ids.
#define IDR_ACCELERATORS 4000

// String table. The program's own result codes (0xA007xxxx) carry the id of
// their message in the low word.
#define IDS_SELECT_CERTIFICATE 203
#define IDS_CERTIFICATE_ISSUER 205
#define IDS_CERTIFICATE_SERIAL 206
#define IDS_CERTIFICATE_VALIDITY 207
#define IDS_NO_CERTIFICATE 4097
#define IDS_PIN_INCORRECT 6304

// The certificate authorities that the maintenance run ("-importcert")
// installs: XML documents of type "CERTIFICATE", RSA and SM2.
#define IDR_CERTIFICATE_CHAINS_RSA 5000
#define IDR_CERTIFICATE_CHAINS_SM2 5001

// The certificate selection dialog: OK (1), Cancel (2) and its owner-drawn
// list of certificates.
#define IDD_SELECT_CERTIFICATE 101
#define IDC_CERTIFICATE_LIST 1001

// The certificate selection dialog's row images, of type "PNG".
#define IDB_CERTIFICATE_SYSTEM 105
#define IDB_CERTIFICATE_KEY 106
#define IDB_CERTIFICATE_FRAME 107
