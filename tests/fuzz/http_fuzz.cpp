// HTTP answers: a server on the loopback plays the input back as the
// answers to the HTTP clients' requests (status line, headers, chunked or
// sized bodies, redirects). Answers are separated by "--next--\n"; each
// connection takes the next one, the last is repeated. The clients go
// through that server as their proxy, so a redirect to any host still
// ends there and nothing leaves the machine. A transfer either hands over
// a buffer with its zero byte or hands over nothing, and always ends.
// The response buffer's write callback is also fed the input in pieces.
#include "base/HttpUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

std::mutex gMutex;
std::vector<std::string> gAnswers;
size_t gNext = 0;
// The connections of the current input, joined before the next one.
std::vector<std::thread> gConnections;

// Reads the request's head and, when it announces one, its body, so that
// closing the connection afterwards does not reset it.
void ReadRequest(int fd) {
    std::string req;
    char buf[4096];
    size_t bodyWanted = 0;
    size_t headEnd = std::string::npos;
    for (;;) {
        if (headEnd != std::string::npos && req.size() >= headEnd + 4 + bodyWanted) {
            return;
        }
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 1000) <= 0) {
            return;
        }
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            return;
        }
        req.append(buf, (size_t)n);
        if (headEnd == std::string::npos && (headEnd = req.find("\r\n\r\n")) != std::string::npos) {
            const char* cl = strcasestr(req.c_str(), "\r\nContent-Length:");
            if (cl && cl < req.c_str() + headEnd) {
                bodyWanted = strtoul(cl + 17, nullptr, 10);
            }
        }
    }
}

// One connection: the request, the answer, then the rest of what the
// client sends until it hangs up, so that nothing resets the connection
// before the client has read the answer.
void Answer(int fd, std::string answer) {
    ReadRequest(fd);
    size_t sent = 0;
    while (sent < answer.size()) {
        ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += (size_t)n;
    }
    shutdown(fd, SHUT_WR);
    char buf[4096];
    pollfd pfd{fd, POLLIN, 0};
    while (poll(&pfd, 1, 2000) > 0 && recv(fd, buf, sizeof(buf), 0) > 0) {
    }
    close(fd);
}

void Serve(int listenFd) {
    for (;;) {
        int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(gMutex);
            if (!gAnswers.empty()) {
                answer = gAnswers[gNext < gAnswers.size() ? gNext : gAnswers.size() - 1];
                gNext++;
            }
        }
        std::lock_guard<std::mutex> lock(gMutex);
        gConnections.emplace_back(Answer, fd, std::move(answer));
    }
}

void StartServer() {
    static const bool started = [] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Check(fd >= 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Check(bind(fd, (sockaddr*)&addr, sizeof(addr)) == 0 && listen(fd, 16) == 0);
        socklen_t len = sizeof(addr);
        Check(getsockname(fd, (sockaddr*)&addr, &len) == 0);
        std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        setenv("http_proxy", proxy.c_str(), 1);
        setenv("https_proxy", proxy.c_str(), 1);
        setenv("HTTPS_PROXY", proxy.c_str(), 1);
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        unsetenv("all_proxy");
        unsetenv("ALL_PROXY");
        gHttpConnectTimeoutMs = 2000;
        gHttpGetTimeoutMs = 10000;
        std::thread(Serve, fd).detach();
        return true;
    }();
    (void)started;
}

void CheckResult(int rc, char* out, size_t len) {
    if (rc == 0) {
        Check(out != nullptr);
        Check(out[len] == 0);
        free(out);
    } else {
        Check(out == nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input((const char*)data, size);

    // The write callback over the input in pieces of growing size.
    HttpResponseData resp;
    size_t pos = 0;
    for (size_t piece = 1; pos < size; piece = piece * 2 + 1) {
        size_t n = piece < size - pos ? piece : size - pos;
        Check(write_response_callback((void*)(data + pos), 1, n, &resp) == n);
        pos += n;
    }
    Check(resp.len == size && (size == 0 || memcmp(resp.data, data, size) == 0));
    Check(size == 0 || resp.data[size] == 0);
    free(resp.data);

    StartServer();
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gAnswers.clear();
        gNext = 0;
        size_t start = 0;
        for (;;) {
            size_t sep = input.find("--next--\n", start);
            gAnswers.push_back(input.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
            if (sep == std::string::npos) {
                break;
            }
            start = sep + 9;
        }
    }
    char* out = nullptr;
    size_t len = 0;
    int rc = http_get("http://lookup.invalid/entity?id=1", &out, &len);
    CheckResult(rc, out, len);

    {
        std::lock_guard<std::mutex> lock(gMutex);
        gNext = 0;
    }
    out = nullptr;
    static const char kQuery[] = "0\x1f\x02\x01\x01";
    rc = http_post("http://tsa.invalid/", kQuery, sizeof(kQuery) - 1, &out, &len);
    CheckResult(rc, out, len);

    // Every connection ends once its client has hung up; nothing of this
    // input may outlive it.
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        done.swap(gConnections);
    }
    for (std::thread& t : done) {
        t.join();
    }
    return 0;
}
