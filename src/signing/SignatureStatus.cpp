/*
 * Turns the numeric status codes from signature verification into an icon and a line of text for
 * the signature dialogs and the document banner, and into an image index. Every function is a
 * plain lookup that keeps no state. In each mapping, 1 means valid and -90 and -100 mean invalid.
 * StatusSummary folds many codes into the lowest one seen.
 */
#include "signing/SignatureStatus.h"

#include "seal/pdf-verify.h"

#include <cstring>

// Keeps the lowest status added. The first call takes its value whatever it is, because any starts
// false. For example, adding 1, then -20, then -5 leaves -20.
void StatusSummary::Add(int status) {
    if (!any || status < value) {
        value = status;
    }
    any = true;
}

// Only 1 and the two invalid codes, -100 and -90, get their own headline; every other code, 0
// included, reads as an issue. The valid text carries a %s for the caller to fill with the
// signer's name.
StatusLine SignatureHeadline(int overall) {
    if (overall == 1) {
        return {IDI_SIG_VALID, "Signature is VALID, signed by %s."};
    }
    if (overall == -100 || overall == -90) {
        return {IDI_SIG_INVALID, "Signature is INVALID."};
    }
    return {IDI_SIG_ISSUE, "There is an issue with the signature"};
}

StatusLine DocumentStatusLine(int signatureStatus, const char* problem) {
    const char* text = pdf_signature_document_line(signatureStatus, problem);
    // A bound problem is checked first, so it shows the issue icon even when signatureStatus is 1.
    if (pdf_signature_problem_is_bound(problem)) {
        return {IDI_SIG_ISSUE_SMALL, text};
    }
    if (signatureStatus == 1) {
        return {IDI_SIG_VALID_SMALL, text};
    }
    // A cause the signature could not be checked for is a fault.
    if (signatureStatus == -15 && !problem) {
        return {IDI_SIG_ISSUE_SMALL, text};
    }
    return {IDI_SIG_INVALID_SMALL, text};
}

StatusLine SignerStatusLine(int certStatus) {
    switch (certStatus) {
        case 1:
            return {IDI_SIG_VALID_SMALL, "The signer's identity is valid."};
        case -40:
            return {IDI_SIG_ISSUE_SMALL, "The certificate has exceeded the time of validity."};
        case -20:
            return {IDI_SIG_ISSUE_SMALL,
                    "The signer's identity is unknown because it has not been included in your list of trusted "
                    "identities and none of its parent certificates are trusted identities."};
        default:
            return {IDI_SIG_ISSUE_SMALL, "There is an issue with the signer's certificate."};
    }
}

StatusLine SealStatusLine(int sealStatus, int makerCertStatus) {
    // Order matters here. A seal status of -100 or -40 shows as invalid whatever the maker
    // certificate's status is; only after that does the maker certificate choose the wording. For
    // example, (-20, 1) gives the seal issue line, while (-20, -40) gives the maker certificate
    // line.
    if (sealStatus == 1 && makerCertStatus == 1) {
        return {IDI_SIG_VALID_SMALL, "The signer's seal is valid."};
    }
    if (sealStatus == -100) {
        return {IDI_SIG_INVALID_SMALL, "The seal's signature is invalid."};
    }
    if (sealStatus == -40) {
        return {IDI_SIG_INVALID_SMALL, "The seal is not valid at the time of signing."};
    }
    if (makerCertStatus == 1) {
        return {IDI_SIG_ISSUE_SMALL, "There is an issue with the seal."};
    }
    return {IDI_SIG_ISSUE_SMALL, "There is an issue with the seal maker's certificate."};
}

StatusLine TimeStatusLine(bool hasTimestamp, int tsStatus) {
    // Without a timestamp, tsStatus is ignored.
    if (!hasTimestamp) {
        return {IDI_SIG_ISSUE_SMALL, "Signature date/time are from the clock on the signer's computer."};
    }
    if (tsStatus == 1) {
        return {IDI_SIG_VALID_SMALL, "Signature is timestamped."};
    }
    if (tsStatus == -100) {
        return {IDI_SIG_INVALID_SMALL, "Signature is timestamped but the timestamp signature is invalid."};
    }
    return {IDI_SIG_ISSUE_SMALL, "Signature is timestamped but the timestamp certificate is not trusted."};
}

StatusLine BannerStatusLine(int overall) {
    switch (overall) {
        case 1:
            return {IDI_SIG_VALID, "Signed and all signature are valid."};
        case 0:
        case -10:
            return {IDI_SIG_PENDING, "At lease one signature requires validating."};
        case -15:
        case -20:
        case -30:
        case -40:
        case -50:
        case -60:
            return {IDI_SIG_ISSUE, "At least one signature has problems."};
        case -5:
            return {IDI_SIG_ISSUE, "At lease one signature field requires signing."};
        case -90:
        case -100:
            return {IDI_SIG_INVALID, "At least one signature is invalid."};
        // Unlisted codes give icon 0 and a null text, so the caller must check the text before
        // showing it.
        default:
            return {0, nullptr};
    }
}

// Returns 0 for valid, 1 for needs signing, 2 for pending or problems, and 3 for invalid. It
// returns -2 when there is no status or the code is not listed.
int TosImageIndex(bool hasStatus, int status) {
    if (!hasStatus) {
        return -2;
    }
    switch (status) {
        case 1:
            return 0;
        case -5:
            return 1;
        case 0:
        case -10:
        case -15:
        case -20:
        case -30:
        case -40:
        case -50:
        case -60:
            return 2;
        case -90:
        case -100:
            return 3;
        default:
            return -2;
    }
}
