// The trust anchors of every signature check: the certificates of the
// user's ROOT and CA views at start-up, as one OpenSSL store.
#pragma once

#include <openssl/x509.h>

// A new store, or null when a view cannot be read or no store made.
X509_STORE* BuildTrustedStore();

// Makes every signature check wait for the store in gTrustedStore. The store
// is built by StartBuildingTrustedStore's thread, or by the first check when
// that has not started. Called before any thread that checks signatures.
void PrepareTrustedStore();

// Builds the store on a thread of its own, so that the caller goes on
// meanwhile. Does nothing before PrepareTrustedStore or once started; safe
// from any thread.
void StartBuildingTrustedStore();
