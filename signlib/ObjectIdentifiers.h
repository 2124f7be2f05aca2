// Object identifiers of the signing libraries: the check of dotted OID texts,
// the SM objects, and the program's own numbers for them.
//
// The signing code names digests and SM objects by numbers (digest numbers
// travel through signers, handlers and callbacks). For MD5, SHA-1 and the
// SHA-2 family they are OpenSSL's NIDs; the SM numbers below are the
// program's own and mean other objects to OpenSSL 3 (its 922 is a brainpool
// curve), so they are translated by OID at the boundary and never handed to
// OpenSSL as they are.
#pragma once

// The program's numbers of the SM objects.
constexpr int NID_ChinaSM2 = 920;           // SM2 (the curve and its keys)
constexpr int NID_ChinaSM3 = 922;           // SM3 digest
constexpr int NID_ChinaSM2WithSM3 = 924;    // SM2 signature with SM3
constexpr int NID_ChinaSMData = 928;        // SM data content type
constexpr int NID_ChinaSMSignedData = 930;  // SM signedData content type

constexpr char kOidSM2[] = "1.2.156.10197.1.301";
constexpr char kOidSM3[] = "1.2.156.10197.1.401";
constexpr char kOidSM2WithSM3[] = "1.2.156.10197.1.501";
constexpr char kOidSMData[] = "1.2.156.10197.6.1.4.2.1";
constexpr char kOidSMSignedData[] = "1.2.156.10197.6.1.4.2.2";

// True for dotted decimal text of an object identifier: at least two arcs of
// digits without leading zeros, the first 0, 1 or 2, the second below 40
// under the first two. OpenSSL's own converter lets empty arcs through
// ("1..2", "1.2."), so texts are checked here before they are converted.
bool IsValidOidText(const char* text);

// Makes the SM data and SM signedData content types known to OpenSSL (short
// names "SMData" and "SMSignedData", long names "SM data" and "SM
// signedData"). Called at start-up; safe to call again and from any thread.
void RegisterSMObjects();

// OpenSSL's NID for a program number (NID_undef, 0, when OpenSSL has no
// object for it); numbers outside the SM table are OpenSSL's own already.
int OpenSslNidFromProgramNid(int programNid);
// The program's number for an OpenSSL NID; 0 for an OpenSSL object whose
// NID collides with one of the program's SM numbers.
int ProgramNidFromOpenSslNid(int opensslNid);
