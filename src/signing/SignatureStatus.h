// What the signature dialogs, the signatures panel and the banner show for
// the shared signature statuses (1 valid, 0 not verified, negative values
// for problems): the summing-up of several statuses into one, and the icon
// and text of each line by status. Texts are the English keys; the callers
// translate them.
#pragma once

// Icon resources of the signature UI.
enum : int {
    IDI_SIG_UNSIGNED = 109,
    IDI_SIG_PENDING = 110,
    IDI_SIG_VALID = 111,
    IDI_SIG_VALID_SMALL = 112,
    IDI_SIG_ISSUE = 113,
    IDI_SIG_ISSUE_SMALL = 114,
    IDI_SIG_INVALID = 115,
    IDI_SIG_INVALID_SMALL = 116,
    IDI_TREE_COLLAPSED = 117,
    IDI_TREE_EXPANDED = 118,
};

// Folds statuses into one: the worst of all that were added. "Not
// verified" (0) is a status like the others, so it is never hidden by a
// later valid one and never reads as valid.
class StatusSummary {
  public:
    void Add(int status);
    bool Empty() const { return !any; }
    // 0 when nothing was added.
    int Value() const { return any ? value : 0; }

  private:
    bool any = false;
    int value = 0;
};

struct StatusLine {
    int icon;          // 0: none
    const char* text;  // null: none
};

// The properties dialog's headline by the overall status; %s in the valid
// text takes the signer's name.
StatusLine SignatureHeadline(int overall);
// The document line by the signature status and the record's problem (its
// reason text, or null): a verdict reached while memory ran out says so
// (the signature is then not verified, and nothing is said about the
// document); a signature that could not be checked gives its reason.
StatusLine DocumentStatusLine(int signatureStatus, const char* problem = nullptr);
// The signer line by the certificate status.
StatusLine SignerStatusLine(int certStatus);
// The seal line of a seal signature.
StatusLine SealStatusLine(int sealStatus, int makerCertStatus);
// The time line; hasTimestamp: a timestamp authority certificate exists.
StatusLine TimeStatusLine(bool hasTimestamp, int tsStatus);
// The banner's icon and text by the overall status of the document's
// signatures; {0, null} for a status that shows no banner content.
StatusLine BannerStatusLine(int overall);
// The image of a node in the signatures tree (0 valid, 1 unsigned, 2
// issue, 3 invalid), -2 for none.
int TosImageIndex(bool hasStatus, int status);
