// The trust anchors of every signature check: the certificates of the
// user's ROOT and CA views at start-up, as one OpenSSL store.
#pragma once

#include <openssl/x509.h>

// A new store, or null when a view cannot be read or no store made.
X509_STORE* BuildTrustedStore();

// Builds the store into gTrustedStore on a thread of its own, so that
// start-up goes on meanwhile; every signature check waits for it first.
void StartBuildingTrustedStore();
