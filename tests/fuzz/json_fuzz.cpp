// JSON reader: parse any bytes. Every leaf must come with a path and a value
// that fit its type (numbers in the JSON grammar, booleans and null as their
// literals), and a visitor that stops after k leaves must have seen exactly
// the first k leaves of a full parse and make the parse succeed.
#include "base/JsonParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

bool IsJsonNumber(const char* s) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (*s == '-') {
        s++;
    }
    if (*s == '0') {
        s++;
    } else if (digit(*s)) {
        while (digit(*s)) {
            s++;
        }
    } else {
        return false;
    }
    if (*s == '.') {
        s++;
        if (!digit(*s)) {
            return false;
        }
        while (digit(*s)) {
            s++;
        }
    }
    if (*s == 'e' || *s == 'E') {
        s++;
        if (*s == '+' || *s == '-') {
            s++;
        }
        if (!digit(*s)) {
            return false;
        }
        while (digit(*s)) {
            s++;
        }
    }
    return *s == 0;
}

class Collector : public json::ValueVisitor {
  public:
    explicit Collector(size_t stopAfter) : stopAfter(stopAfter) {}
    bool Visit(const char* path, const char* value, json::Type type) override {
        Check(path != nullptr && value != nullptr);
        switch (type) {
            case json::Type::String:
                break;
            case json::Type::Number:
                Check(IsJsonNumber(value));
                break;
            case json::Type::Bool:
                Check(strcmp(value, "true") == 0 || strcmp(value, "false") == 0);
                break;
            case json::Type::Null:
                Check(strcmp(value, "null") == 0);
                break;
            default:
                Check(false);
        }
        leaves.push_back(std::string(path) + '\1' + value + '\1' + std::to_string((int)type));
        return leaves.size() < stopAfter;
    }
    size_t stopAfter;
    std::vector<std::string> leaves;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes zero-terminated text; the terminator sits right after
    // the input so a read past it shows under the address checker.
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    Collector all(SIZE_MAX);
    bool ok = ParseJson(text.data(), &all);
    if (!all.leaves.empty()) {
        size_t k = 1 + (size ? data[0] : 0) % all.leaves.size();
        Collector some(k);
        Check(ParseJson(text.data(), &some));
        Check(some.leaves.size() == k);
        for (size_t i = 0; i < k; i++) {
            Check(some.leaves[i] == all.leaves[i]);
        }
    }
    (void)ok;
    return 0;
}
