// Removing the most recent signature: the file on disk cut back to the end
// of the revision before it. The cut is refused unless the file is still
// the one the document was loaded from and the cut ends right after an
// "%%EOF"; the shorter file is built beside the document and replaces it
// only once complete, so an interrupted cut leaves the signed file as it
// was. Removal is offered only to whoever
// proves possession of the signing key. The caller reloads the document
// afterwards.
#pragma once

#include "win/types.h"
#include "win/window.h"

#include <cstdint>

class PdfSignature;
class PdfEngineImpl;

// Cuts the file to the length (below its size) through a FileReplacer.
// 0x8007006E when the file may not be written or cannot be cut, or (with
// expectedSize) when the file, once locked for the cut, is not of that size:
// another program wrote it since it was loaded.
HRESULT ChangeFileSize(const wchar_t* path, int64_t length, int64_t expectedSize = -1);

// Removes the element's signature and every signature signed in the same
// revision: the file then ends with the next older signed revision, or
// (none) with the "%%EOF" before the revision that added the field.
// 0x800701E7 when the cut is not valid, the element's revision does not end
// the file, or the file changed on disk since loading.
HRESULT RemoveSignature(PdfSignature* element);
// Cuts the file back to before the element's signature field (null: the
// first signed signature of the engine's document). 0x80070490 without a
// signature, 0x800720CE when the cut is not valid or the file changed.
HRESULT RemoveAllSignatures(PdfSignature* element, PdfEngineImpl* engine);

// Proves that the user holds the key of the element's signer: a certificate
// of the user with the signer's serial number, issuer, subject and public
// key signs a random challenge, and the signature verifies with the
// signer's key. 0x800704DC on any failure; 0x80070057 for an element
// without a verified signature.
HRESULT ProveKeyPossession(PdfSignature* element, HWND owner);

// The removal command: ProveKeyPossession, then RemoveSignature.
HRESULT RemoveLastSignatureWithProof(PdfSignature* element, HWND owner);
