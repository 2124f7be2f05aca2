// Makes THREADS threads (48 unless given) call the same functions of
// libcrypto, libopenjp2, libmujs and libjpeg at the same instant, each its
// first call through the lazily bound stubs, and checks every result.
// Prints "lazy-loaded-at-start: ..." (the libraries mapped before the first
// call: none of them where the stubs are used), "threads: N" and
// "failures: N"; exits 1 on any failure.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
unsigned char* SHA256(const unsigned char* data, size_t len, unsigned char* md);
const char* opj_version(void);
struct js_State;
js_State* js_newstate(void* alloc, void* context, int flags);
int js_dostring(js_State* J, const char* source);
void js_getglobal(js_State* J, const char* name);
double js_tonumber(js_State* J, int index);
void js_freestate(js_State* J);
struct jpeg_error_mgr;
jpeg_error_mgr* jpeg_std_error(jpeg_error_mgr* err);
}

namespace {

pthread_barrier_t gStart;
std::atomic<int> gFailures{0};

void Fail(const char* what) {
    fprintf(stderr, "FAIL: %s\n", what);
    gFailures++;
}

void* Run(void*) {
    pthread_barrier_wait(&gStart);
    unsigned char md[32];
    static const unsigned char kAbc[4] = {0xba, 0x78, 0x16, 0xbf};
    if (SHA256((const unsigned char*)"abc", 3, md) != md || memcmp(md, kAbc, sizeof(kAbc)) != 0) {
        Fail("SHA256 of \"abc\"");
    }
    const char* v = opj_version();
    if (!v || strncmp(v, "2.", 2) != 0) {
        Fail("opj_version");
    }
    js_State* J = js_newstate(nullptr, nullptr, 0);
    if (!J) {
        Fail("js_newstate");
    } else {
        if (js_dostring(J, "var r = 6 * 7;") != 0) {
            Fail("js_dostring");
        }
        js_getglobal(J, "r");
        if (js_tonumber(J, -1) != 42) {
            Fail("6 * 7 in the script library");
        }
        js_freestate(J);
    }
    // The error manager is a few hundred bytes; its first member is the
    // function that ends a decoding, which jpeg_std_error sets.
    alignas(16) static thread_local unsigned char err[1024];
    void* errorExit = nullptr;
    jpeg_error_mgr* mgr = jpeg_std_error((jpeg_error_mgr*)err);
    memcpy(&errorExit, err, sizeof(errorExit));
    if (mgr != (jpeg_error_mgr*)err || !errorExit) {
        Fail("jpeg_std_error");
    }
    return nullptr;
}

// The libraries among ours that are mapped now.
std::string LoadedLibraries() {
    std::string found;
    FILE* f = fopen("/proc/self/maps", "r");
    char line[1024];
    while (f && fgets(line, sizeof(line), f)) {
        for (const char* so : {"libcrypto.so", "libopenjp2.so", "libmujs.so", "libjpeg.so"}) {
            if (strstr(line, so) && found.find(so) == std::string::npos) {
                found += std::string(found.empty() ? "" : " ") + so;
            }
        }
    }
    if (f) {
        fclose(f);
    }
    return found.empty() ? "none" : found;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 48;
    if (count < 1 || count > 1024) {
        fprintf(stderr, "usage: lazy_binding_check [THREADS]\n");
        return 2;
    }
    printf("lazy-loaded-at-start: %s\n", LoadedLibraries().c_str());
    pthread_barrier_init(&gStart, nullptr, (unsigned)count);
    std::vector<pthread_t> threads((size_t)count);
    for (pthread_t& t : threads) {
        if (pthread_create(&t, nullptr, Run, nullptr) != 0) {
            fprintf(stderr, "FAIL: no thread\n");
            return 1;
        }
    }
    for (pthread_t t : threads) {
        pthread_join(t, nullptr);
    }
    printf("threads: %d\nfailures: %d\n", count, gFailures.load());
    return gFailures ? 1 : 0;
}
