/*
 * Helpers shared by the command files: hex text of bytes, reading a whole file, replacing a file
 * through FileReplaceAll with the error on stderr, and certificate bytes normalized to DER through
 * OpenSSL. WritePngFile encodes the PNG fully in memory and then hands it to WriteFileBytes. No
 * state is shared between calls.
 */
#include "commands.h"

#include "base/FileUtil.h"

#include <cairo.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <iterator>

std::string HexText(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // High nibble first, then low: the byte 0xA7 becomes "a7".
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // Reading to end of file sets failbit as well, so only badbit counts as an error; an empty
    // file gives an empty vector and true.
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFileBytes(const std::string& path, const unsigned char* p, size_t n) {
    int err = 0;
    if (!FileReplaceAll(path.c_str(), p, n, &err)) {
        fprintf(stderr, "vpdftool: %s: %s\n", path.c_str(), strerror(err));
        return false;
    }
    return true;
}

namespace {

// cairo may call this many times, once per chunk; each chunk is appended in order.
cairo_status_t CollectPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append((const char*)data, length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool WritePngFile(cairo_surface_t* surface, const std::string& path) {
    std::string png;
    // A failed encode returns before anything is written, so the old file stays.
    if (cairo_surface_write_to_png_stream(surface, CollectPng, &png) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    return WriteFileBytes(path, (const unsigned char*)png.data(), png.size());
}

bool CertificateDer(const std::vector<unsigned char>& data, std::vector<unsigned char>* der) {
    // PEM is tried first; when it fails, the same bytes are parsed as DER from the start. Empty
    // input matches neither and returns false.
    BIO* bio = BIO_new_mem_buf(data.data(), (int)data.size());
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!x) {
        const unsigned char* p = data.data();
        x = d2i_X509(nullptr, &p, (long)data.size());
    }
    if (!x) {
        return false;
    }
    unsigned char* buf = nullptr;
    // The certificate is encoded again even when it came in as DER, so any bytes after the first
    // certificate are dropped.
    int n = i2d_X509(x, &buf);
    X509_free(x);
    if (n <= 0) {
        return false;
    }
    der->assign(buf, buf + n);
    OPENSSL_free(buf);
    return true;
}
