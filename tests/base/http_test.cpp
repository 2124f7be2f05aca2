// The HTTP clients: the TLS server check's mapping of chain status to
// OpenSSL errors (run on certificate contexts made from the test PKI, trust
// coming from a throwaway registry), the response buffer, and the libcurl
// download against a local Python server. The TLS handshake
// itself is exercised by tests/e2e/https.sh against openssl s_server.

#include "test_env.h"
#include "base/GrowArray.h"
#include "base/HttpUtil.h"
#include "win/thread.h"
#include "win/registry.h"
#include "win/sync.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <future>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Found relative to this source file, so the tests do not depend on the working directory.
const fs::path kFixtures = fs::path(__FILE__).parent_path() / "../fixtures";

// The test PKI is built once per process into a static temporary folder; if the script fails, the
// test running at the time fails, and later Loads return null.
const std::string& Pki() {
    static TempDir dir;
    static std::string path = [] {
        std::string p = dir.path + "/pki";
        std::string cmd = "bash '" + (kFixtures / "pki/make_test_pki.sh").string() + "' '" + p + "' >/dev/null 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0);
        return p;
    }();
    return path;
}

// Returns null when the file is missing or unreadable; the caller owns the result and frees it
// with X509_free.
X509* Load(const std::string& name) {
    FILE* f = fopen((Pki() + "/" + name).c_str(), "r");
    X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) {
        fclose(f);
    }
    return x;
}

// A certificate in a system store, written as the stores keep it in the
// registry (a "Blob" with the certificate property under its SHA-1).
void AddToStore(const wchar_t* store, const std::string& name) {
    X509* x = Load(name);
    ASSERT_NE(x, nullptr) << name;
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    X509_free(x);
    ASSERT_GT(n, 0);
    unsigned char sha1[SHA_DIGEST_LENGTH];
    SHA1(der, (size_t)n, sha1);
    // The key's last component is the certificate's SHA-1 in uppercase hex, two digits per byte.
    std::wstring key = std::wstring(L"Software\\Microsoft\\SystemCertificates\\") + store + L"\\Certificates\\";
    for (unsigned char b : sha1) {
        key += L"0123456789ABCDEF"[b >> 4];
        key += L"0123456789ABCDEF"[b & 15];
    }
    // A header of three little-endian 32-bit fields, the last being the DER length n, followed by
    // the DER bytes.
    std::vector<BYTE> blob = {32, 0, 0, 0, 1, 0, 0, 0, (BYTE)n, (BYTE)(n >> 8), (BYTE)(n >> 16), (BYTE)(n >> 24)};
    blob.insert(blob.end(), der, der + n);
    OPENSSL_free(der);
    ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, key.c_str(), L"Blob", REG_BINARY, blob.data(), (DWORD)blob.size()), 0);
}

class HttpCertCheck : public ::testing::Test {
  protected:
    TempDir reg;
    ScopedEnv registry{"VPDF_REGISTRY", reg.path.c_str()};
    ScopedEnv roots{"VPDF_SYSTEM_ROOTS", "0"};

    // Runs the check on a server certificate and the certificates "sent"
    // with it; returns the verdict and the error it set.
    std::pair<int, int> Check(const std::string& leaf, const std::vector<std::string>& sent) {
        // The X509_STORE is left empty, so any trust comes only from the registry stores written
        // by AddToStore; the chain owns the loaded certificates and frees them with
        // sk_X509_pop_free.
        X509* cert = Load(leaf);
        EXPECT_NE(cert, nullptr) << leaf;
        STACK_OF(X509)* chain = sk_X509_new_null();
        for (const std::string& name : sent) {
            sk_X509_push(chain, Load(name));
        }
        X509_STORE* store = X509_STORE_new();
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, cert, chain);
        int verdict = cert_verify_callback(ctx, nullptr);
        int error = X509_STORE_CTX_get_error(ctx);
        X509_STORE_CTX_free(ctx);
        X509_STORE_free(store);
        sk_X509_pop_free(chain, X509_free);
        X509_free(cert);
        return {verdict, error};
    }
};

TEST_F(HttpCertCheck, ChainStatusMapsToOpenSslErrors) {
    struct Case {
        const char* what;
        std::vector<const wchar_t*> rootIn;  // stores holding the test root
        const char* leaf;
        std::vector<std::string> sent;
        int verdict, error;
    };
    const Case cases[] = {
        {"chains to ROOT", {L"ROOT"}, "server.pem", {"server.pem", "inter.pem"}, 1, X509_V_OK},
        {"no root anywhere", {}, "server.pem", {"server.pem", "inter.pem"}, 0, X509_V_ERR_CERT_UNTRUSTED},
        // The root the server sends is not taken: the chain stays partial.
        {"root sent by the server",
         {},
         "server.pem",
         {"server.pem", "inter.pem", "root.pem"},
         0,
         X509_V_ERR_CERT_UNTRUSTED},
        {"root known, not trusted", {L"CA"}, "server.pem", {"server.pem", "inter.pem"}, 0, X509_V_ERR_INVALID_CA},
        {"self-signed server", {}, "names.pem", {"names.pem"}, 0, X509_V_ERR_INVALID_CA},
        {"expired", {L"ROOT"}, "expired.pem", {"expired.pem"}, 0, X509_V_ERR_CERT_HAS_EXPIRED},
        // The time check comes first.
        {"expired under an untrusted root", {L"CA"}, "expired.pem", {"expired.pem"}, 0, X509_V_ERR_CERT_HAS_EXPIRED},
        // Wrong usage is none of the named bits.
        {"e-mail certificate",
         {L"ROOT"},
         "mailer.pem",
         {"mailer.pem", "inter.pem"},
         0,
         X509_V_ERR_APPLICATION_VERIFICATION},
        {"intermediate not sent", {L"ROOT"}, "server.pem", {"server.pem"}, 0, X509_V_ERR_CERT_UNTRUSTED},
    };
    for (const Case& c : cases) {
        TempDir caseReg;
        // Each case gets a fresh registry folder, so a root written for one case is not seen by
        // the next.
        ScopedEnv env("VPDF_REGISTRY", caseReg.path.c_str());
        for (const wchar_t* store : c.rootIn) {
            AddToStore(store, "root.pem");
        }
        auto [verdict, error] = Check(c.leaf, c.sent);
        EXPECT_EQ(verdict, c.verdict) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(HttpCertCheck, RejectsAContextWithoutCertificate) {
    // Both a null context and a context without a certificate are refused.
    EXPECT_EQ(cert_verify_callback(nullptr, nullptr), 0);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, nullptr, nullptr);
    EXPECT_EQ(cert_verify_callback(ctx, nullptr), 0);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
}

TEST(HttpResponse, WriteCallbackKeepsAZeroByteAfterTheData) {
    HttpResponseData resp;
    char hello[] = "hello";
    char world[] = " world";
    EXPECT_EQ(write_response_callback(hello, 1, 5, &resp), 5u);
    // The callback returns the bytes it takes, size times count, here 2 * 3 = 6, so all of "
    // world" is appended.
    EXPECT_EQ(write_response_callback(world, 2, 3, &resp), 6u);
    // A zero count takes nothing and returns 0.
    EXPECT_EQ(write_response_callback(world, 1, 0, &resp), 0u);
    ASSERT_NE(resp.data, nullptr);
    EXPECT_EQ(resp.len, 11u);
    // Comparing 12 bytes checks the zero byte kept after the 11 data bytes.
    EXPECT_EQ(memcmp(resp.data, "hello world", 12), 0);
    // A product that overflows is refused.
    EXPECT_EQ(write_response_callback(world, SIZE_MAX / 2, 3, &resp), 0u);
    free(resp.data);
}

TEST(HttpResponse, WriteCallbackTakesUpToItsLimit) {
    HttpResponseData resp;
    resp.limit = 8;
    char bytes[] = "0123456789";
    EXPECT_EQ(write_response_callback(bytes, 1, 5, &resp), 5u);
    // 5 + 3 = 8 bytes exactly reach the limit, giving "01234" followed by "012".
    EXPECT_EQ(write_response_callback(bytes, 1, 3, &resp), 3u);
    EXPECT_FALSE(resp.tooLarge);
    // One byte past the limit ends the transfer and keeps what was taken.
    EXPECT_EQ(write_response_callback(bytes, 1, 1, &resp), 0u);
    EXPECT_TRUE(resp.tooLarge);
    EXPECT_EQ(resp.len, 8u);
    EXPECT_EQ(memcmp(resp.data, "01234012", 9), 0);
    free(resp.data);
}

// The Python test server, started once for the tests below.
class HttpServer {
  public:
    // The server is started on first use and stopped by the static's destructor when the process
    // exits.
    static const std::string& Base() {
        static HttpServer server;
        return server.base;
    }

  private:
    // The child's stdout goes into a pipe, and the parent reads the "port: N" line the script
    // prints; if the pipe, the exec or that line fails, base stays empty, and each test checks for
    // that.
    HttpServer() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::string script = (kFixtures / "http/test_server.py").string();
            execlp("python3", "python3", script.c_str(), (char*)nullptr);
            // Reached only when exec fails; the child exits, its end of the pipe closes, and
            // fscanf in the parent fails.
            _exit(127);
        }
        // The parent's copy of the write end must be closed, or a child that died would never
        // produce end-of-file and fscanf would wait forever.
        close(fds[1]);
        FILE* f = fdopen(fds[0], "r");
        int port = 0;
        if (f && fscanf(f, "port: %d", &port) == 1) {
            base = "http://127.0.0.1:" + std::to_string(port);
        }
        if (f) {
            fclose(f);
        }
    }
    ~HttpServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    std::string base;
};

TEST(HttpGet, BufferHandedOverOnlyForA2xxStatus) {
    const std::string& base = HttpServer::Base();
    ASSERT_FALSE(base.empty()) << "test server did not start";
    char* data = nullptr;
    // Preset to 99 so the test shows that an empty body really sets the length to 0.
    size_t len = 99;
    ASSERT_EQ(http_get((base + "/empty").c_str(), &data, &len), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(len, 0u);
    // Even an empty body is handed over as a buffer with a zero byte.
    EXPECT_EQ(data[0], '\0');
    free(data);

    data = nullptr;
    ASSERT_EQ(http_get((base + "/text").c_str(), &data, &len), 0);
    ASSERT_EQ(len, 26u);
    EXPECT_EQ(std::string(data, len), "hello from the test server");
    EXPECT_EQ(data[len], '\0');
    free(data);

    data = nullptr;
    len = 0;
    // A non-2xx status gives a nonzero result, leaves data null and resets the length to 0.
    EXPECT_EQ(http_get((base + "/status/404").c_str(), &data, &len), 55);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
}


// The update check's request, synchronous and on its own thread.
std::string AnswerOf(const HttpGetRequest& req) {
    // Empty when there is no buffer or it holds nothing.
    return req.data && req.data->Get() ? std::string(req.data->Get(), req.data->Len()) : std::string();
}

std::wstring Wide(const std::string& s) {
    // Copies each char into a wchar_t, which is enough for the ASCII URLs used here.
    return std::wstring(s.begin(), s.end());
}

TEST(HttpGetRequest, SynchronousRequestsEndInTheConstructor) {
    const std::string& base = HttpServer::Base();
    ASSERT_FALSE(base.empty()) << "test server did not start";
    struct Case {
        const char* what;
        std::string url;
        size_t maxBytes;
        bool httpsOnly;
        DWORD error;
        std::string answer;
    } cases[] = {
        {"text", base + "/text", kHttpMaxAnswerBytes, false, 0, "hello from the test server"},
        {"empty", base + "/empty", kHttpMaxAnswerBytes, false, 0, ""},
        {"at the cap", base + "/bytes/64", 64, false, 0, std::string("0123456789012345678901234567890123456789012345678901234567890123")},
        {"over the cap", base + "/bytes/65", 64, false, 12029, ""},
        {"not found", base + "/status/404", kHttpMaxAnswerBytes, false, 12029, ""},
        {"plain http refused", base + "/text", kHttpMaxAnswerBytes, true, 12006, ""},
        {"no server", "http://127.0.0.1:1/text", kHttpMaxAnswerBytes, false, 12029, ""},
    };
    for (const Case& c : cases) {
        // A null callback makes the request synchronous: it runs to the end inside the constructor
        // and starts no thread.
        HttpGetRequest req(Wide(c.url).c_str(), nullptr, c.maxBytes, c.httpsOnly);
        EXPECT_EQ(req.hThread, nullptr) << c.what;
        EXPECT_EQ(req.error, c.error) << c.what;
        EXPECT_EQ(AnswerOf(req), c.answer) << c.what;
        EXPECT_EQ(std::wstring(req.url), Wide(c.url)) << c.what;
    }
}

namespace {

// Records where and with what OnDone ran; deletes the request there when
// asked to, as a callback that cannot hand it on does.
struct RecordingCallback : public HttpReqCallback {
    // Everything is recorded and the request optionally deleted before set_value, because the
    // waiting test may destroy this callback as soon as the promise is ready.
    void OnDone(HttpGetRequest* req) override {
        thread = GetCurrentThreadId();
        error = req->error;
        answer = AnswerOf(*req);
        hadThread = req->hThread != nullptr;
        if (deleteIt) {
            delete req;
        }
        done.set_value();
    }
    bool deleteIt = false;
    DWORD thread = 0;
    // The initial value differs from the 0 of success, so a 0 shows that OnDone ran and succeeded.
    DWORD error = 0xFFFFFFFF;
    bool hadThread = false;
    std::string answer;
    std::promise<void> done;
};

}  // namespace

TEST(HttpGetRequest, AsynchronousRequestsReportOnTheirOwnThread) {
    const std::string& base = HttpServer::Base();
    ASSERT_FALSE(base.empty()) << "test server did not start";
    {
        RecordingCallback cb;
        auto* req = new HttpGetRequest(Wide(base + "/text").c_str(), &cb);
        ASSERT_EQ(cb.done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_NE(cb.thread, GetCurrentThreadId());
        EXPECT_TRUE(cb.hadThread);
        EXPECT_EQ(cb.error, 0u);
        EXPECT_EQ(cb.answer, "hello from the test server");
        // The request is the caller's to delete once OnDone has run.
        ASSERT_NE(req->hThread, nullptr);
        // OnDone runs on the request's own thread, which may still be finishing after the promise
        // is set, so the test waits for it to end before deleting the request.
        EXPECT_EQ(WaitForSingleObject(req->hThread, 20000), WAIT_OBJECT_0);
        delete req;
    }
    // A callback may delete the request itself; errors arrive the same way.
    for (int i = 0; i < 20; i++) {
        RecordingCallback cb;
        cb.deleteIt = true;
        // The pointer is not kept, because the callback deletes the request; repeating it 20 times
        // tests that deleting from inside OnDone works again and again.
        new HttpGetRequest(Wide(base + "/status/500").c_str(), &cb);
        ASSERT_EQ(cb.done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // A 500 status reports the same error as the 404 and unreachable-server cases in the
        // synchronous test.
        EXPECT_EQ(cb.error, 12029u);
        EXPECT_NE(cb.thread, GetCurrentThreadId());
    }
}

}  // namespace
