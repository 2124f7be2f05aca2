// Dotted OID texts, the SM objects registered with OpenSSL, and the
// translation between the program's SM numbers and OpenSSL's NIDs.
#include "signlib/ObjectIdentifiers.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstddef>
#include <cstring>
#include <mutex>

namespace {

struct SMObject {
    int programNid;
    const char* oid;
};

const SMObject kSMObjects[] = {
    {NID_ChinaSM2, kOidSM2},
    {NID_ChinaSM3, kOidSM3},
    {NID_ChinaSM2WithSM3, kOidSM2WithSM3},
    {NID_ChinaSMData, kOidSMData},
    {NID_ChinaSMSignedData, kOidSMSignedData},
};

std::once_flag gRegisterOnce;

// Registers one object unless OpenSSL knows the OID already.
void CreateObject(const char* oid, const char* shortName, const char* longName) {
    if (OBJ_txt2nid(oid) != NID_undef) {
        return;
    }
    // A failure leaves the OID unknown; its errors are not this thread's
    // concern and must not end up in a later step's trace line.
    ERR_set_mark();
    OBJ_create(oid, shortName, longName);
    ERR_pop_to_mark();
}

const SMObject* FindByProgramNid(int programNid) {
    for (const SMObject& obj : kSMObjects) {
        if (obj.programNid == programNid) {
            return &obj;
        }
    }
    return nullptr;
}

int OpenSslNidForOid(const char* oid) {
    ERR_set_mark();
    int nid = OBJ_txt2nid(oid);
    ERR_pop_to_mark();
    return nid;
}

}  // namespace

bool IsValidOidText(const char* text) {
    if (!text) {
        return false;
    }
    int arcs = 0;
    unsigned first = 0;
    const char* p = text;
    for (;;) {
        const char* start = p;
        unsigned small = 0;  // the arc's value while it is below 100
        while (*p >= '0' && *p <= '9') {
            if (small < 100) {
                small = small * 10 + (unsigned)(*p - '0');
            }
            p++;
        }
        size_t digits = (size_t)(p - start);
        if (digits == 0 || (digits > 1 && *start == '0')) {
            return false;
        }
        if (arcs == 0) {
            if (digits > 1 || small > 2) {
                return false;
            }
            first = small;
        } else if (arcs == 1 && first < 2 && small >= 40) {
            return false;
        }
        arcs++;
        if (*p == '\0') {
            break;
        }
        if (*p != '.') {
            return false;
        }
        p++;
    }
    return arcs >= 2;
}

void RegisterSMObjects() {
    std::call_once(gRegisterOnce, [] {
        CreateObject(kOidSMData, "SMData", "SM data");
        CreateObject(kOidSMSignedData, "SMSignedData", "SM signedData");
    });
}

int OpenSslNidFromProgramNid(int programNid) {
    const SMObject* obj = FindByProgramNid(programNid);
    if (!obj) {
        return programNid;
    }
    if (programNid == NID_ChinaSMData || programNid == NID_ChinaSMSignedData) {
        RegisterSMObjects();
    }
    return OpenSslNidForOid(obj->oid);
}

int ProgramNidFromOpenSslNid(int opensslNid) {
    if (opensslNid == NID_undef) {
        return 0;
    }
    RegisterSMObjects();
    for (const SMObject& obj : kSMObjects) {
        if (OpenSslNidForOid(obj.oid) == opensslNid) {
            return obj.programNid;
        }
    }
    return FindByProgramNid(opensslNid) ? 0 : opensslNid;
}

