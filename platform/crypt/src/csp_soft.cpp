// The software key provider: containers are folders of the key store holding
// encrypted PKCS#8 private keys (the PIN is the passphrase), their public
// keys and certificates.
#include "csp_internal.h"

#include "win/file.h"
#include "win/kernel.h"
#include "win/winerror.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cryptimpl {
namespace {

// PBKDF2 rounds for the containers' encryption; the PIN is short, so the
// derivation is what slows down guessing it from a stolen file.
constexpr int kPbkdf2Iterations = 100000;

// Maps a key spec to the stem of its file pair: AT_KEYEXCHANGE gives "kx" and every other value
// gives "sig". Path and CryptSoftKeyImport both build names such as "sig.p8" or "kx.pub" from it.
const char* PairName(DWORD keySpec) {
    return keySpec == AT_KEYEXCHANGE ? "kx" : "sig";
}

// A container name must be exactly one path component: not empty, not "." or "..", and without '/'
// or a NUL byte. This keeps root + "/" + name from pointing anywhere outside the key store folder.
bool ValidContainerName(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

// Container files are read where a link at their name points, as they are
// written (see WriteFileAtomic); only regular files count, never a fifo or a
// device that could hold the reader.
bool ReadAll(const std::string& path, std::vector<BYTE>* out) {
    // Reads in 4096-byte chunks and retries a read interrupted by EINTR. It returns true at end of
    // file (n == 0), false on a read error, and false as soon as more than 1 MiB has been
    // gathered.
    OwnFile file;
    if (!file.Open(path, kOwnRead)) {
        return false;
    }
    // Once the descriptor has been taken from OwnFile, this function closes it itself on each
    // return path.
    int fd = file.Release();
    out->clear();
    BYTE buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            return n == 0;
        }
        out->insert(out->end(), buf, buf + n);
        // The check comes after the append, so a file of exactly 1 << 20 bytes passes and one byte
        // more fails. On failure, out keeps the bytes it has read so far.
        if (out->size() > (1u << 20)) {
            close(fd);
            return false;
        }
    }
}

// stat follows links, so a link to a regular file counts. A folder, a device, a missing path or a
// dangling link does not.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes a key container whole through the file replacer: private (0600
// whatever the file was), a link kept as a link, synced with its folder,
// and what a killed write left beside it removed by the next.
bool WriteFileAtomic(const std::string& path, const std::vector<BYTE>& data) {
    // Begin, Write and Commit run in that order, and each runs only if the one before it
    // succeeded. The result is false at the first step that fails.
    FileReplacer r;
    r.SetMode(0600, true);
    return r.Begin(path.c_str()) && r.Write(data.data(), data.size()) && r.Commit();
}

bool MakeDir0700(const std::string& path) {
    // The mode is requested as 0700; the process umask can only remove bits from it.
    if (mkdir(path.c_str(), 0700) == 0) {
        return true;
    }
    // An existing folder may be reached through a link (a linked home, say).
    struct stat st {};
    // After a failed mkdir this succeeds only when the error is EEXIST and stat, following links,
    // finds a directory. An existing plain file or any other error is a failure.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirs0700(const std::string& path) {
    // Creates every prefix that ends just before a '/', and then the whole path. Starting at i = 1
    // skips the empty prefix of an absolute path: "/a/b" creates "/a" and then "/a/b". Folders
    // that already exist are accepted.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            if (!MakeDir0700(path.substr(0, i))) {
                return false;
            }
        }
    }
    return true;
}

// Decodes a DER SubjectPublicKeyInfo. It returns null for malformed bytes; the caller frees the
// key and clears OpenSSL's queued errors.
EVP_PKEY* PublicKeyOf(const std::vector<BYTE>& spki) {
    const unsigned char* p = spki.data();
    return d2i_PUBKEY(nullptr, &p, (long)spki.size());
}

// The encrypted PKCS#8 of a container, opened with the PIN. Null when the
// PIN does not open it (*wrongPin) or the file is unusable.
EVP_PKEY* OpenPrivateKey(const std::vector<BYTE>& file, const Secret& pin, bool* wrongPin) {
    *wrongPin = false;
    // Tries the DER encoding of an encrypted PKCS#8 structure first, then the PEM form of the same
    // structure.
    X509_SIG* p8 = nullptr;
    const unsigned char* p = file.data();
    p8 = d2i_X509_SIG(nullptr, &p, (long)file.size());
    if (!p8) {
        BIO* bio = BIO_new_mem_buf(file.data(), (int)file.size());
        if (bio) {
            p8 = PEM_read_bio_PKCS8(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        }
    }
    // Neither form parsed, so the file is unusable and *wrongPin stays false.
    if (!p8) {
        ERR_clear_error();
        return nullptr;
    }
    // The PIN's bytes are the passphrase. Any failure to decrypt is reported as a wrong PIN.
    PKCS8_PRIV_KEY_INFO* info = PKCS8_decrypt(p8, pin.Text(), (int)pin.Size());
    X509_SIG_free(p8);
    if (!info) {
        ERR_clear_error();
        *wrongPin = true;
        return nullptr;
    }
    // This can still yield null for a key type OpenSSL cannot build. *wrongPin is then false, so
    // Sign returns NTE_BAD_KEY.
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    ERR_clear_error();
    return key;
}

// Serves one container per instance. Open sets root_ and dir_, and every key method finds its
// files under dir_ through Path.
class SoftBackend : public Backend {
  public:
    // root_ is read from the environment again on each Open. An empty name opens only the store,
    // for Containers, and leaves dir_ empty.
    HRESULT Open(const std::string& container) override {
        root_ = CryptSoftKeyStoreDir();
        if (container.empty()) {
            return S_OK;
        }
        if (!ValidContainerName(container)) {
            return NTE_BAD_KEYSET;
        }
        dir_ = root_ + "/" + container;
        struct stat st {};
        // lstat does not follow links, so a container that is a symbolic link is refused even when
        // it points at a folder.
        if (lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return NTE_BAD_KEYSET;
        }
        return S_OK;
    }

    // Appends to *names without clearing it. A directory entry is listed when its name passes
    // ValidContainerName and it holds sig.p8 or kx.p8 as a regular file.
    HRESULT Containers(std::vector<std::string>* names) override {
        DIR* d = opendir(root_.c_str());
        if (!d) {
            return S_OK;  // no key store yet: no containers
        }
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (!ValidContainerName(n)) {
                continue;
            }
            std::string base = root_ + "/" + n + "/";
            if (Exists(base + "sig.p8") || Exists(base + "kx.p8")) {
                names->push_back(n);
            }
        }
        closedir(d);
        // Sorting makes the result independent of readdir's order. It sorts everything in the
        // vector, including entries the caller put there.
        std::sort(names->begin(), names->end());
        return S_OK;
    }

    DWORD ImpType() const override { return CRYPT_IMPL_SOFTWARE; }

    // A pair counts as a key only when both the encrypted private key and the public key are
    // present; a .p8 file alone gives NTE_NO_KEY.
    HRESULT HasKey(DWORD keySpec) override {
        return Exists(Path(keySpec, "p8")) && Exists(Path(keySpec, "pub")) ? S_OK : NTE_NO_KEY;
    }

    HRESULT Certificate(DWORD keySpec, std::vector<BYTE>* der) override {
        if (HasKey(keySpec) != S_OK) {
            return NTE_NO_KEY;
        }
        // A missing, unreadable or empty certificate file gives NTE_NOT_FOUND, as distinct from a
        // missing key.
        if (!ReadAll(Path(keySpec, "crt"), der) || der->empty()) {
            return NTE_NOT_FOUND;
        }
        return S_OK;
    }

    // Needs only the public key file, so no PIN is asked for. Only SM2 and RSA keys are accepted;
    // for other types NTE_BAD_KEY is returned after *facts has already been filled.
    HRESULT Facts(DWORD keySpec, KeyFacts* facts) override {
        std::vector<BYTE> spki;
        if (HasKey(keySpec) != S_OK || !ReadAll(Path(keySpec, "pub"), &spki)) {
            return NTE_NO_KEY;
        }
        EVP_PKEY* pub = PublicKeyOf(spki);
        if (!pub) {
            ERR_clear_error();
            return NTE_BAD_KEY;
        }
        facts->sm2 = IsSm2Key(pub);
        facts->bits = (DWORD)EVP_PKEY_get_bits(pub);
        bool rsa = EVP_PKEY_is_a(pub, "RSA");
        EVP_PKEY_free(pub);
        return facts->sm2 || rsa ? S_OK : NTE_BAD_KEY;
    }

    HRESULT Sign(DWORD keySpec,
                 ALG_ID alg,
                 const std::vector<BYTE>& hash,
                 const Secret& pin,
                 std::vector<BYTE>* sig) override {
        std::vector<BYTE> file;
        if (!ReadAll(Path(keySpec, "p8"), &file)) {
            return NTE_NO_KEY;
        }
        bool wrongPin = false;
        EVP_PKEY* key = OpenPrivateKey(file, pin, &wrongPin);
        // The file bytes are wiped whether or not the key opened.
        OPENSSL_cleanse(file.data(), file.size());
        if (!key) {
            // A PIN that does not decrypt the key gives SCARD_W_WRONG_CHV. An unreadable file or
            // an unusable key gives NTE_BAD_KEY.
            return wrongPin ? SCARD_W_WRONG_CHV : NTE_BAD_KEY;
        }
        HRESULT hr = IsSm2Key(key) ? SignSm2(key, alg, hash, sig) : SignRsa(key, alg, hash, sig);
        EVP_PKEY_free(key);
        ERR_clear_error();
        return hr;
    }

  private:
    // Example: dir_ "/k/work", AT_SIGNATURE and "pub" give "/k/work/sig.pub".
    std::string Path(DWORD keySpec, const char* ext) const { return dir_ + "/" + PairName(keySpec) + "." + ext; }

    // Uses PKCS#1 v1.5 padding over the digest named by alg. The first EVP_PKEY_sign call, with a
    // null buffer, returns the largest signature size in n. The second call writes the signature
    // and sets n to its actual length.
    static HRESULT SignRsa(EVP_PKEY* key, ALG_ID alg, const std::vector<BYTE>& hash, std::vector<BYTE>* sig) {
        const EVP_MD* md = DigestOf(alg);
        // The hash must be exactly as long as the digest that DigestOf maps alg to, for example 32
        // bytes for a 32-byte digest.
        if (!md || !EVP_PKEY_is_a(key, "RSA") || hash.size() != (size_t)EVP_MD_get_size(md)) {
            return NTE_BAD_ALGID;
        }
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        size_t n = 0;
        HRESULT hr = NTE_FAIL;
        if (ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
            EVP_PKEY_sign(ctx, nullptr, &n, hash.data(), hash.size()) == 1) {
            sig->resize(n);
            if (EVP_PKEY_sign(ctx, sig->data(), &n, hash.data(), hash.size()) == 1) {
                sig->resize(n);
                hr = S_OK;
            }
        }
        EVP_PKEY_CTX_free(ctx);
        return hr;
    }

    // SM2 signs the hash value as e: the caller has already folded the Z
    // value into it.
    static HRESULT SignSm2(EVP_PKEY* key, ALG_ID alg, const std::vector<BYTE>& hash, std::vector<BYTE>* sig) {
        // Only CALG_SM3 with a 32-byte hash is accepted.
        if (alg != CALG_SM3 || hash.size() != 32) {
            return NTE_BAD_ALGID;
        }
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        // OpenSSL writes the signature as a DER SEQUENCE of two integers. With 32-byte r and s
        // that stays well under 128 bytes, and n receives the actual length.
        std::vector<BYTE> der(128);
        size_t n = der.size();
        HRESULT hr = NTE_FAIL;
        if (ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, der.data(), &n, hash.data(), hash.size()) == 1) {
            const unsigned char* p = der.data();
            // Converts the DER form to the fixed 64-byte r||s layout, with each value left-padded
            // to 32 bytes. BN_bn2binpad returns -1 for a value that does not fit, which leaves hr
            // as NTE_FAIL.
            ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, (long)n);
            if (es) {
                sig->assign(64, 0);
                if (BN_bn2binpad(ECDSA_SIG_get0_r(es), sig->data(), 32) == 32 &&
                    BN_bn2binpad(ECDSA_SIG_get0_s(es), sig->data() + 32, 32) == 32) {
                    hr = S_OK;
                }
                ECDSA_SIG_free(es);
            }
        }
        EVP_PKEY_CTX_free(ctx);
        return hr;
    }

    // root_ is the store folder; dir_ is the open container's folder and stays empty when Open got
    // no name.
    std::string root_;
    std::string dir_;
};

// A private key from the bytes given to the import: PKCS#8 (encrypted with
// the PIN or plain) or a traditional key, PEM or DER.
EVP_PKEY* LoadImportKey(const BYTE* p, size_t n, const char* pin) {
    // Tries three forms in order: any PEM private key (decrypted with the PIN if it is encrypted),
    // then DER PKCS#8 (encrypted or plain), then a DER traditional key. A null PIN is passed as
    // "".
    EVP_PKEY* key = nullptr;
    BIO* bio = BIO_new_mem_buf(p, (int)n);
    if (bio) {
        key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(pin ? pin : ""));
        BIO_free(bio);
    }
    if (!key) {
        // A fresh BIO is needed because the PEM attempt has already read from the first one.
        bio = BIO_new_mem_buf(p, (int)n);
        if (bio) {
            key = d2i_PKCS8PrivateKey_bio(bio, nullptr, nullptr, const_cast<char*>(pin ? pin : ""));
            BIO_free(bio);
        }
    }
    if (!key) {
        const unsigned char* q = p;
        key = d2i_AutoPrivateKey(nullptr, &q, (long)n);
    }
    // Clears the errors that the failed attempts left queued.
    ERR_clear_error();
    return key;
}

}  // namespace

// The backend starts unopened; Open must run first, because the other methods build their paths
// from root_ and dir_.
std::unique_ptr<Backend> NewSoftBackend() {
    return std::make_unique<SoftBackend>();
}

}  // namespace cryptimpl

using namespace cryptimpl;

// Chooses the store folder in this order: VPDF_KEYSTORE when it is non-empty, used as given even
// if relative; then XDG_DATA_HOME, but only when it is absolute; then a folder under HOME, or
// under /tmp when HOME is unset or empty.
std::string CryptSoftKeyStoreDir() {
    const char* env = getenv("VPDF_KEYSTORE");
    if (env && *env) {
        return env;
    }
    const char* data = getenv("XDG_DATA_HOME");
    if (data && *data == '/') {
        return std::string(data) + "/VelloranPDF.Zol/keys";
    }
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/VelloranPDF.Zol/keys";
}

// Loads the key with the PIN and accepts only RSA or SM2. A certificate, when one is given, must
// match the key. The key is then encrypted again as PKCS#8 under the same PIN and written as the
// .p8, .pub and optional .crt files of the chosen pair.
HRESULT CryptSoftKeyImport(LPCWSTR pwszContainer,
                           DWORD dwKeySpec,
                           const BYTE* pbKey,
                           DWORD cbKey,
                           const BYTE* pbCertDer,
                           DWORD cbCertDer,
                           const char* pszPin) {
    // A non-empty PIN is required because it becomes the passphrase of the stored key.
    if (!pwszContainer || !pbKey || !cbKey || !pszPin || !*pszPin ||
        (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE)) {
        return E_INVALIDARG;
    }
    std::string container = WideToUtf8(pwszContainer);
    if (!ValidContainerName(container)) {
        return NTE_BAD_KEYSET;
    }
    EVP_PKEY* key = LoadImportKey(pbKey, cbKey, pszPin);
    if (!key) {
        return NTE_BAD_KEY;
    }
    if (!EVP_PKEY_is_a(key, "RSA") && !IsSm2Key(key)) {
        EVP_PKEY_free(key);
        return NTE_BAD_KEY;
    }
    // The certificate is optional. When one is given, it must parse and its public key must match
    // the private key, or nothing is written.
    if (pbCertDer && cbCertDer) {
        const unsigned char* q = pbCertDer;
        X509* cert = d2i_X509(nullptr, &q, (long)cbCertDer);
        bool match = cert && X509_check_private_key(cert, key) == 1;
        X509_free(cert);
        ERR_clear_error();
        if (!match) {
            EVP_PKEY_free(key);
            return NTE_BAD_KEY;
        }
    }
    std::vector<BYTE> encrypted;
    std::vector<BYTE> spki;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    // PBES2 with AES-256-CBC and PBKDF2 over HMAC-SHA256. With no salt or IV given, OpenSSL
    // generates random ones of its default length.
    X509_ALGOR* pbe = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), kPbkdf2Iterations, nullptr, 0, nullptr, NID_hmacWithSHA256);
    // PKCS8_set0_pbe takes ownership of pbe only when it succeeds, so pbe is freed here only on
    // failure; info stays owned here and is freed below.
    X509_SIG* p8 = info && pbe ? PKCS8_set0_pbe(pszPin, (int)strlen(pszPin), info, pbe) : nullptr;
    if (!p8) {
        X509_ALGOR_free(pbe);
    }
    unsigned char* der = nullptr;
    // When encryption or encoding fails, encrypted stays empty and the function later returns
    // NTE_FAIL.
    int derLen = p8 ? i2d_X509_SIG(p8, &der) : -1;
    if (derLen > 0) {
        encrypted.assign(der, der + derLen);
    }
    OPENSSL_free(der);
    X509_SIG_free(p8);
    PKCS8_PRIV_KEY_INFO_free(info);
    der = nullptr;
    derLen = i2d_PUBKEY(key, &der);
    if (derLen > 0) {
        spki.assign(der, der + derLen);
    }
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    ERR_clear_error();
    // Either encoding failing stops the import before any folder or file is touched.
    if (encrypted.empty() || spki.empty()) {
        return NTE_FAIL;
    }
    std::string root = CryptSoftKeyStoreDir();
    std::string dir = root + "/" + container;
    // The store folder and its parents are created with mode 0700. The container is a single level
    // below it, since its name was validated as one component.
    if (!MakeDirs0700(root) || !MakeDir0700(dir)) {
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    std::string base = dir + "/" + PairName(dwKeySpec);
    // The private key is written before the public key, and a failed write stops the later ones.
    // HasKey needs both files.
    bool ok = WriteFileAtomic(base + ".p8", encrypted) && WriteFileAtomic(base + ".pub", spki);
    if (ok) {
        if (pbCertDer && cbCertDer) {
            ok = WriteFileAtomic(base + ".crt", std::vector<BYTE>(pbCertDer, pbCertDer + cbCertDer));
        } else {
            // Without a certificate, any .crt left from an earlier import of this pair is removed
            // so it is not paired with the new key. unlink's result is not checked, so a missing
            // file is fine.
            unlink((base + ".crt").c_str());
        }
    }
    // Any write failure is reported as access denied.
    return ok ? S_OK : HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
}
