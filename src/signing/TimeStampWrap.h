// The timestamp client: whether signatures get an RFC 3161 timestamp and
// from which server, the query for the digest of a signature value sent by
// HTTP POST, the check that the token returned covers exactly that digest,
// and the token wrapped as the unsigned attributes of a SignerInfo.
#pragma once

#include "signlib/ASN1EngineEx.h"
#include "win/types.h"

// True with the server URL (new malloc'ed text) when timestamping is on:
// the registry's TimeStamp\Enable is exactly "true" and a URL is set. In
// plugin mode only the plugin's own URL counts.
bool IsTimeStampEnabled(wchar_t** url);

// Plugin mode (the window hosted in another application) keeps a timestamp
// server of its own; null url: none.
void SetPluginTimeStampMode(bool pluginMode, const wchar_t* url);

// The [1] unsigned attributes holding a timestamp token over the digest
// (digest number nid: 4, 64, 672, 673, 674 or 922) of the signature value.
HRESULT RequestTimeStampForPKCS7Signature(const BYTE* value,
                                          NodeEx** attributes,
                                          const wchar_t* url,
                                          DWORD length,
                                          int nid);

// Asks the server for a token over the digest (its algorithm's dotted OID)
// and checks the imprint; the TimeStampToken DER is a new[] buffer.
HRESULT RequestTimeStampToken(BYTE** token,
                              DWORD* tokenLength,
                              const wchar_t* url,
                              const char* digestOid,
                              const BYTE* digest,
                              DWORD digestLength);
