/* A stand-in PKCS#11 module for the token provider's tests: SoftHSM has no
 * SM2 mechanism, so this one offers a vendor mechanism that signs a 32-byte
 * SM2 e value and returns r || s (32 bytes each, most significant first).
 *
 * It shows three slots: two initialised tokens labelled "First Key" and
 * "Second Key", each holding one certificate (CKA_ID a1 and b2) with its
 * private key, and a present token nobody initialised. Both tokens carry the
 * certificate and key named by VPDF_FAKE_P11_CERT and VPDF_FAKE_P11_KEY (PEM
 * files, read at C_Initialize). The user PIN is "123456". Only what the key
 * provider calls is implemented; everything else is left out of the list. */
#include <p11-kit/pkcs11.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The vendor mechanism that SignInit accepts; any other mechanism gets CKR_MECHANISM_INVALID. */
#define FAKE_SM2_MECHANISM (CKM_VENDOR_DEFINED + 0x5A2UL)
/* Login compares both its length and its bytes, so "1234567" fails as well as "654321". */
#define FAKE_PIN "123456"
#define SLOT_COUNT 3
/* Slots below TOKEN_COUNT have a token with objects; slot 2 reports no flags, and OpenSession
   refuses it with CKR_TOKEN_NOT_RECOGNIZED. */
#define TOKEN_COUNT 2 /* slots 0 and 1 are initialised */
/* Session handles are table index + 1, so 1 to 32 are valid and 0 never is. */
#define MAX_SESSIONS 32

/* Indexed by slot; PadField pads each label with spaces into the token info. */
static const char* const kLabels[SLOT_COUNT] = {"First Key", "Second Key", ""};
/* One-byte CKA_ID per token, indexed by slot and shared by its certificate and key, which lets a
   caller pair them. */
static const unsigned char kIds[TOKEN_COUNT] = {0xa1, 0xb2};
/* Returned unchanged as CKA_EC_PARAMS of each key object. */
static const unsigned char kSm2Params[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};

/* Object handles are slot * 16 + kind, for example 18 for the key in slot 1. */
enum { OBJ_CERT = 1, OBJ_KEY = 2 };

/* Per-session state: the slot, a search that holds at most two handles (certificate, then key),
   and a signing operation with its key. */
struct Session {
    int used;
    CK_SLOT_ID slot;
    int finding;
    CK_OBJECT_HANDLE found[2];
    CK_ULONG foundCount, foundPos;
    int signing;
    CK_OBJECT_HANDLE signKey;
};

/* These globals are shared by all sessions; gLoggedIn is per slot, so a login in one session is
   seen by every session on that token. */
static int gInitialized;
static unsigned char* gCert;
static long gCertLen;
static EVP_PKEY* gKey;
static int gLoggedIn[SLOT_COUNT];
static struct Session gSessions[MAX_SESSIONS];

/* PKCS#11 text fields are padded with spaces, not NUL-terminated; longer text is cut to size.
   "0001" in a 16-byte serialNumber becomes "0001" followed by 12 spaces. */
static void PadField(CK_UTF8CHAR* field, size_t size, const char* text) {
    size_t n = strlen(text);
    memset(field, ' ', size);
    memcpy(field, text, n < size ? n : size);
}

/* Gives NULL before C_Initialize, for handle 0 or above 32, and for a closed slot. */
static struct Session* SessionOf(CK_SESSION_HANDLE h) {
    if (!gInitialized)
        return NULL;
    if (h == 0 || h > MAX_SESSIONS || !gSessions[h - 1].used)
        return NULL;
    return &gSessions[h - 1];
}

/* Object handles: slot * 16 + kind. */
static int ObjectKind(const struct Session* s, CK_OBJECT_HANDLE h) {
    /* The handle's slot must be the session's, and a token slot: a session on slot 0 given 17 gets
       17 / 16 = 1, not 0, so the handle is refused. */
    if (h / 16 != s->slot || s->slot >= TOKEN_COUNT)
        return 0;
    int kind = (int)(h % 16);
    if (kind == OBJ_KEY && !gLoggedIn[s->slot])
        return 0; /* private objects are hidden until login */
    return kind == OBJ_CERT || kind == OBJ_KEY ? kind : 0;
}

/* The attribute's bytes; *sensitive when it exists but may not be read. */
static int AttributeOf(const struct Session* s, int kind, CK_ATTRIBUTE_TYPE type, const void** p, CK_ULONG* n,
                       int* sensitive) {
    /* Static, so the pointers stored in *p stay valid after the function returns. */
    static const CK_OBJECT_CLASS certClass = CKO_CERTIFICATE, keyClass = CKO_PRIVATE_KEY;
    static const CK_KEY_TYPE keyType = CKK_EC;
    static const CK_CERTIFICATE_TYPE certType = CKC_X_509;
    static const CK_BBOOL yes = CK_TRUE;
    *sensitive = 0;
    switch (type) {
        case CKA_CLASS:
            *p = kind == OBJ_CERT ? &certClass : &keyClass;
            *n = sizeof(CK_OBJECT_CLASS);
            return 1;
        case CKA_ID:
            *p = &kIds[s->slot];
            *n = 1;
            return 1;
        case CKA_TOKEN:
            *p = &yes;
            *n = sizeof(yes);
            return 1;
        case CKA_CERTIFICATE_TYPE:
            if (kind != OBJ_CERT)
                return 0;
            *p = &certType;
            *n = sizeof(certType);
            return 1;
        case CKA_VALUE:
            /* The key's value exists but cannot be read; *p and *n are left untouched. */
            if (kind == OBJ_KEY) {
                *sensitive = 1;
                return 1;
            }
            *p = gCert;
            *n = (CK_ULONG)gCertLen;
            return 1;
        case CKA_KEY_TYPE:
            if (kind != OBJ_KEY)
                return 0;
            *p = &keyType;
            *n = sizeof(keyType);
            return 1;
        case CKA_EC_PARAMS:
            if (kind != OBJ_KEY)
                return 0;
            *p = kSm2Params;
            *n = sizeof(kSm2Params);
            return 1;
        case CKA_SIGN:
        /* The key reports all three as true; the certificate has none of them. */
        case CKA_PRIVATE:
        case CKA_SENSITIVE:
            if (kind != OBJ_KEY)
                return 0;
            *p = &yes;
            *n = sizeof(yes);
            return 1;
        /* An unknown attribute gives 0: GetAttributeValue answers CKR_ATTRIBUTE_TYPE_INVALID and
           Matches treats it as no match. */
        default:
            return 0;
    }
}

/* Returns DER allocated by i2d_X509, freed with OPENSSL_free; a null path or an unreadable file
   gives NULL and leaves *len unchanged. */
static unsigned char* ReadCertDer(const char* path, long* len) {
    FILE* f = path ? fopen(path, "r") : NULL;
    X509* x = f ? PEM_read_X509(f, NULL, NULL, NULL) : NULL;
    unsigned char* der = NULL;
    if (f)
        fclose(f);
    if (x) {
        int n = i2d_X509(x, &der);
        *len = n > 0 ? n : 0;
        X509_free(x);
    }
    return der;
}

/* Reads an unencrypted PEM private key; a null path or a failed read gives NULL. */
static EVP_PKEY* ReadKey(const char* path) {
    FILE* f = path ? fopen(path, "r") : NULL;
    EVP_PKEY* k = f ? PEM_read_PrivateKey(f, NULL, NULL, NULL) : NULL;
    if (f)
        fclose(f);
    return k;
}

/* The environment is read only here, so other files take effect only after C_Finalize and a new
   C_Initialize. */
static CK_RV Initialize(CK_VOID_PTR args) {
    (void)args;
    if (gInitialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    gCert = ReadCertDer(getenv("VPDF_FAKE_P11_CERT"), &gCertLen);
    gKey = ReadKey(getenv("VPDF_FAKE_P11_KEY"));
    /* Both are needed: whichever one loaded is freed and the module stays uninitialised. */
    if (!gCert || !gKey) {
        OPENSSL_free(gCert);
        EVP_PKEY_free(gKey);
        gCert = NULL;
        gKey = NULL;
        return CKR_GENERAL_ERROR;
    }
    /* Logins and sessions from before an earlier C_Finalize are cleared. */
    memset(gLoggedIn, 0, sizeof(gLoggedIn));
    memset(gSessions, 0, sizeof(gSessions));
    gInitialized = 1;
    return CKR_OK;
}

static CK_RV Finalize(CK_VOID_PTR reserved) {
    /* A non-NULL reserved argument is refused. */
    if (reserved)
        return CKR_ARGUMENTS_BAD;
    if (!gInitialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    OPENSSL_free(gCert);
    EVP_PKEY_free(gKey);
    gCert = NULL;
    gKey = NULL;
    gInitialized = 0;
    return CKR_OK;
}

static CK_RV GetInfo(CK_INFO_PTR info) {
    if (!gInitialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    memset(info, 0, sizeof(*info));
    /* 2.40, the same version as in the function list. */
    info->cryptokiVersion.major = 2;
    info->cryptokiVersion.minor = 40;
    PadField(info->manufacturerID, sizeof(info->manufacturerID), "VelloranPDF tests");
    PadField(info->libraryDescription, sizeof(info->libraryDescription), "SM2 stand-in token");
    return CKR_OK;
}

/* Two-call pattern: a NULL list returns only the count; a smaller buffer gets CKR_BUFFER_TOO_SMALL
   with *count set to 3. All three slots are listed, the uninitialised one included. */
static CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    (void)present; /* every slot holds a token */
    if (!gInitialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!count)
        return CKR_ARGUMENTS_BAD;
    /* The caller's room is saved before *count is overwritten with the slot count. */
    CK_ULONG room = *count;
    *count = SLOT_COUNT;
    if (!list)
        return CKR_OK;
    if (room < SLOT_COUNT)
        return CKR_BUFFER_TOO_SMALL;
    for (CK_ULONG i = 0; i < SLOT_COUNT; i++)
        list[i] = i;
    return CKR_OK;
}

static CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    if (!gInitialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    /* The slot is checked first, so a bad slot id is reported even when info is also null. */
    if (slot >= SLOT_COUNT || !info)
        return slot >= SLOT_COUNT ? CKR_SLOT_ID_INVALID : CKR_ARGUMENTS_BAD;
    memset(info, 0, sizeof(*info));
    PadField(info->slotDescription, sizeof(info->slotDescription), "Stand-in slot");
    PadField(info->manufacturerID, sizeof(info->manufacturerID), "VelloranPDF tests");
    info->flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    return CKR_OK;
}

static CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    if (!gInitialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot >= SLOT_COUNT || !info)
        return slot >= SLOT_COUNT ? CKR_SLOT_ID_INVALID : CKR_ARGUMENTS_BAD;
    memset(info, 0, sizeof(*info));
    PadField(info->label, sizeof(info->label), kLabels[slot]);
    PadField(info->manufacturerID, sizeof(info->manufacturerID), "VelloranPDF tests");
    PadField(info->model, sizeof(info->model), "SM2 stand-in");
    PadField(info->serialNumber, sizeof(info->serialNumber), slot == 0 ? "0001" : slot == 1 ? "0002" : "0003");
    /* Slot 2 gets no flags: a token is present but not initialised. */
    info->flags = slot < TOKEN_COUNT ? CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED : 0;
    info->ulMaxSessionCount = MAX_SESSIONS;
    info->ulMaxPinLen = 32;
    info->ulMinPinLen = 4;
    return CKR_OK;
}

static CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                         CK_SESSION_HANDLE_PTR out) {
    (void)app;
    (void)notify;
    if (!gInitialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot >= SLOT_COUNT)
        return CKR_SLOT_ID_INVALID;
    if (slot >= TOKEN_COUNT)
        return CKR_TOKEN_NOT_RECOGNIZED;
    /* Only serial sessions are accepted; the read-write flag is not checked. */
    if (!(flags & CKF_SERIAL_SESSION))
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    /* Takes the first free entry and zeroes it, so no search or signing state from an earlier
       session remains. */
    for (int i = 0; i < MAX_SESSIONS; i++) {
        if (!gSessions[i].used) {
            memset(&gSessions[i], 0, sizeof(gSessions[i]));
            gSessions[i].used = 1;
            gSessions[i].slot = slot;
            *out = (CK_SESSION_HANDLE)(i + 1);
            return CKR_OK;
        }
    }
    /* All 32 sessions are open. */
    return CKR_SESSION_COUNT;
}

static CK_RV CloseSession(CK_SESSION_HANDLE h) {
    struct Session* s = SessionOf(h);
    if (!s)
        return gInitialized ? CKR_SESSION_HANDLE_INVALID : CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_SLOT_ID slot = s->slot;
    s->used = 0;
    /* The login ends only when no other open session is left on the same slot. */
    int others = 0;
    for (int i = 0; i < MAX_SESSIONS; i++)
        others |= gSessions[i].used && gSessions[i].slot == slot;
    if (!others)
        gLoggedIn[slot] = 0; /* the last session of a token ends its login */
    return CKR_OK;
}

static CK_RV Login(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    struct Session* s = SessionOf(h);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (user != CKU_USER)
        return CKR_USER_TYPE_INVALID;
    /* Logging in twice on a token fails, even from a different session. */
    if (gLoggedIn[s->slot])
        return CKR_USER_ALREADY_LOGGED_IN;
    if (!pin || len != strlen(FAKE_PIN) || memcmp(pin, FAKE_PIN, len) != 0)
        return CKR_PIN_INCORRECT;
    gLoggedIn[s->slot] = 1;
    return CKR_OK;
}

static CK_RV Logout(CK_SESSION_HANDLE h) {
    struct Session* s = SessionOf(h);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!gLoggedIn[s->slot])
        return CKR_USER_NOT_LOGGED_IN;
    /* The logout is token-wide: every session on the slot loses access to the key. */
    gLoggedIn[s->slot] = 0;
    return CKR_OK;
}

/* Every template attribute must exist, be readable, and equal the object's in length and bytes. An
   empty template matches every object, and a template naming a sensitive attribute never matches
   the key. */
static int Matches(const struct Session* s, int kind, const CK_ATTRIBUTE* tmpl, CK_ULONG n) {
    for (CK_ULONG i = 0; i < n; i++) {
        const void* p = NULL;
        CK_ULONG len = 0;
        int sensitive = 0;
        if (!AttributeOf(s, kind, tmpl[i].type, &p, &len, &sensitive) || sensitive)
            return 0;
        /* A zero length skips memcmp, so a null pValue is allowed there. */
        if (len != tmpl[i].ulValueLen || (len && memcmp(p, tmpl[i].pValue, len) != 0))
            return 0;
    }
    return 1;
}

/* The matches are collected here, not in C_FindObjects: certificate first, then the key only while
   the token is logged in. There are at most two, which fits found[2]. */
static CK_RV FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n) {
    struct Session* s = SessionOf(h);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (s->finding)
        return CKR_OPERATION_ACTIVE;
    /* An empty template may be null and then matches everything. */
    if (n && !tmpl)
        return CKR_ARGUMENTS_BAD;
    s->finding = 1;
    s->foundCount = 0;
    s->foundPos = 0;
    for (int kind = OBJ_CERT; kind <= OBJ_KEY; kind++) {
        /* In slot 1 the handles are 17 for the certificate and 18 for the key. */
        CK_OBJECT_HANDLE obj = s->slot * 16 + (CK_OBJECT_HANDLE)kind;
        if (ObjectKind(s, obj) && Matches(s, kind, tmpl, n))
            s->found[s->foundCount++] = obj;
    }
    return CKR_OK;
}

static CK_RV FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR got) {
    struct Session* s = SessionOf(h);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!s->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    *got = 0;
    /* Returns up to max handles per call, continuing where the last call stopped; *got is 0 once
       every match has been returned. */
    while (*got < max && s->foundPos < s->foundCount)
        out[(*got)++] = s->found[s->foundPos++];
    return CKR_OK;
}

static CK_RV FindObjectsFinal(CK_SESSION_HANDLE h) {
    struct Session* s = SessionOf(h);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!s->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    /* Ends the search, so C_FindObjectsInit may be called again. */
    s->finding = 0;
    return CKR_OK;
}

static CK_RV GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n) {
    struct Session* s = SessionOf(h);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    /* The key handle is invalid until login, because ObjectKind hides it. */
    int kind = ObjectKind(s, obj);
    if (!kind)
        return CKR_OBJECT_HANDLE_INVALID;
    CK_RV rv = CKR_OK;
    /* Every attribute is processed even after an error; the returned code is that of the last
       failing attribute. */
    for (CK_ULONG i = 0; i < n; i++) {
        const void* p = NULL;
        CK_ULONG len = 0;
        int sensitive = 0;
        if (!AttributeOf(s, kind, tmpl[i].type, &p, &len, &sensitive)) {
            tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (sensitive) {
            tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_SENSITIVE;
        } else if (!tmpl[i].pValue) {
            tmpl[i].ulValueLen = len;
        } else if (tmpl[i].ulValueLen < len) {
            /* A buffer that is too small is left unwritten and marked unavailable. */
            tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            memcpy(tmpl[i].pValue, p, len);
            tmpl[i].ulValueLen = len;
        }
    }
    return rv;
}

static CK_RV SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key) {
    struct Session* s = SessionOf(h);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (s->signing)
        return CKR_OPERATION_ACTIVE;
    if (!mech)
        return CKR_ARGUMENTS_BAD;
    if (mech->mechanism != FAKE_SM2_MECHANISM)
        return CKR_MECHANISM_INVALID;
    /* The mechanism takes no parameter. */
    if (mech->pParameter || mech->ulParameterLen)
        return CKR_MECHANISM_PARAM_INVALID;
    /* Checked before the key handle, so signing before login reports CKR_USER_NOT_LOGGED_IN rather
       than an invalid key. */
    if (!gLoggedIn[s->slot])
        return CKR_USER_NOT_LOGGED_IN;
    if (ObjectKind(s, key) != OBJ_KEY)
        return CKR_KEY_HANDLE_INVALID;
    /* The operation stays active until C_Sign finishes it; a second C_SignInit before then gets
       CKR_OPERATION_ACTIVE. */
    s->signing = 1;
    s->signKey = key;
    return CKR_OK;
}

/* e is signed as given: no digest, no Z value. */
static CK_RV Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen) {
    struct Session* s = SessionOf(h);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!s->signing)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!sigLen)
        return CKR_ARGUMENTS_BAD;
    /* A length query and a buffer that is too small both leave the operation active, so the caller
       can ask again with a 64-byte buffer. */
    if (!sig) {
        *sigLen = 64;
        return CKR_OK;
    }
    if (*sigLen < 64) {
        *sigLen = 64;
        return CKR_BUFFER_TOO_SMALL;
    }
    /* From here the operation ends, whether or not the signature is made. */
    s->signing = 0;
    /* The e value must be exactly 32 bytes. */
    if (len != 32 || !data)
        return CKR_DATA_LEN_RANGE;
    CK_RV rv = CKR_FUNCTION_FAILED;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(NULL, gKey, NULL);
    /* EVP_PKEY_sign writes a DER ECDSA-Sig-Value, which is then split into fixed 32-byte r and s,
       most significant byte first, with leading zeros: an r of 31 bytes gets one zero byte in
       front. */
    unsigned char der[128];
    size_t derLen = sizeof(der);
    if (ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, der, &derLen, data, len) == 1) {
        const unsigned char* p = der;
        ECDSA_SIG* es = d2i_ECDSA_SIG(NULL, &p, (long)derLen);
        if (es && BN_bn2binpad(ECDSA_SIG_get0_r(es), sig, 32) == 32 &&
            BN_bn2binpad(ECDSA_SIG_get0_s(es), sig + 32, 32) == 32) {
            *sigLen = 64;
            rv = CKR_OK;
        }
        ECDSA_SIG_free(es);
    }
    EVP_PKEY_CTX_free(ctx);
    return rv;
}

/* Members not named are zero, so every function that is not listed is a NULL pointer in the table. */
static CK_FUNCTION_LIST gFunctions = {
    .version = {2, 40},
    .C_Initialize = Initialize,
    .C_Finalize = Finalize,
    .C_GetInfo = GetInfo,
    .C_GetSlotList = GetSlotList,
    .C_GetSlotInfo = GetSlotInfo,
    .C_GetTokenInfo = GetTokenInfo,
    .C_OpenSession = OpenSession,
    .C_CloseSession = CloseSession,
    .C_Login = Login,
    .C_Logout = Logout,
    .C_FindObjectsInit = FindObjectsInit,
    .C_FindObjects = FindObjects,
    .C_FindObjectsFinal = FindObjectsFinal,
    .C_GetAttributeValue = GetAttributeValue,
    .C_SignInit = SignInit,
    .C_Sign = Sign,
};

/* The only exported symbol; the module's functions are reached only through the table it returns,
   the same static table on every call. */
__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (!list)
        return CKR_ARGUMENTS_BAD;
    *list = &gFunctions;
    return CKR_OK;
}
