// Recursive descent over zero-terminated text. Every read looks at one byte
// at a time and stops at the terminator, so no rule can run past the input.

#include "JsonParser.h"

#include "GrowArray.h"
#include "TextOps.h"

#include <cstdint>

namespace {

bool IsWs(char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

const char* SkipWs(const char* s) {
    while (IsWs(*s)) {
        s++;
    }
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A code point as UTF-8; a surrogate that stands alone becomes U+FFFD, as
// the system's UTF-16 to UTF-8 conversion makes of it.
void AppendCodePoint(StrBuilder& out, unsigned cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
    }
    char buf[4];
    char* end = buf;
    text::AppendUtf8CodePoint(cp, &end);
    out.Append(buf, (size_t)(end - buf));
}

// The unit of a "\uXXXX" escape at s (just after the "u"): four hex digits
// and nothing else (the number reader alone would also take a sign, blanks
// or "0x"); 0 when they are not.
unsigned ReadEscapedUnit(const char* s) {
    for (int i = 0; i < 4; i++) {
        if (!IsHexDigit(s[i])) {
            return 0;
        }
    }
    unsigned unit = 0;
    if (!text::Parse(s, "%4x", &unit) || unit > 0xFFFF) {
        return 0;
    }
    return unit;
}

struct JsonParser {
    json::ValueVisitor* visitor;
    StrBuilder path;
    bool stopped = false;
    int depth = 0;

    explicit JsonParser(json::ValueVisitor* v) : visitor(v) {}

    bool Report(const char* value, json::Type type) {
        if (!visitor->Visit(path.Get() ? path.Get() : "", value, type)) {
            stopped = true;
        }
        return true;
    }

    // Each reader gets s at the first character of its construct and returns
    // the position after it, or null on a syntax error. Once the visitor has
    // stopped the parse they return at once without looking further.

    // s is just after the opening quote.
    const char* ReadString(const char* s, StrBuilder& out) {
        for (;;) {
            char c = *s;
            if (c == 0) {
                return nullptr;
            }
            if (c == '"') {
                return s + 1;
            }
            if (c != '\\') {
                out.Append(c);
                s++;
                continue;
            }
            c = s[1];
            s += 2;
            switch (c) {
                case '"':
                case '/':
                case '\\':
                    out.Append(c);
                    break;
                case 'b':
                    out.Append('\b');
                    break;
                case 'f':
                    out.Append('\f');
                    break;
                case 'n':
                    out.Append('\n');
                    break;
                case 'r':
                    out.Append('\r');
                    break;
                case 't':
                    out.Append('\t');
                    break;
                case 'u': {
                    unsigned unit = ReadEscapedUnit(s);
                    if (unit == 0) {
                        return nullptr;
                    }
                    s += 4;
                    // Characters beyond the BMP come as a surrogate pair
                    // of two escapes: they make one character together.
                    if (unit >= 0xD800 && unit <= 0xDBFF && s[0] == '\\' && s[1] == 'u') {
                        unsigned low = ReadEscapedUnit(s + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                            s += 6;
                        }
                    }
                    AppendCodePoint(out, unit);
                    break;
                }
                default:
                    // Includes the terminator right after a backslash.
                    return nullptr;
            }
        }
    }

    const char* ReadNumber(const char* s) {
        const char* start = s;
        if (*s == '-') {
            s++;
        }
        if (*s == '0') {
            s++;
        } else if (*s >= '1' && *s <= '9') {
            while (IsDigit(*s)) {
                s++;
            }
        } else {
            return nullptr;
        }
        if (*s == '.') {
            s++;
            if (!IsDigit(*s)) {
                return nullptr;
            }
            while (IsDigit(*s)) {
                s++;
            }
        }
        if (*s == 'e' || *s == 'E') {
            s++;
            if (*s == '+' || *s == '-') {
                s++;
            }
            if (!IsDigit(*s)) {
                return nullptr;
            }
            while (IsDigit(*s)) {
                s++;
            }
        }
        // A leading zero followed by more digits ("007").
        if (IsDigit(*s)) {
            return nullptr;
        }
        StrBuilder num;
        num.Append(start, (size_t)(s - start));
        Report(num.Get(), json::Type::Number);
        return s;
    }

    const char* ReadLiteral(const char* s, const char* literal, json::Type type) {
        const char* p = s;
        for (const char* l = literal; *l; l++, p++) {
            if (*p != *l) {
                return nullptr;
            }
        }
        Report(literal, type);
        return p;
    }

    const char* ReadObject(const char* s) {
        size_t ownLen = path.Len();
        s = SkipWs(s + 1);
        if (*s == '}') {
            return s + 1;
        }
        for (;;) {
            s = SkipWs(s);
            if (*s != '"') {
                return nullptr;
            }
            path.Append('/');
            s = ReadString(s + 1, path);
            if (!s) {
                return nullptr;
            }
            s = SkipWs(s);
            if (*s != ':') {
                return nullptr;
            }
            s = ReadValue(s + 1);
            if (!s || stopped) {
                return s;
            }
            path.RemoveAt(ownLen, path.Len() - ownLen);
            s = SkipWs(s);
            if (*s == '}') {
                return s + 1;
            }
            if (*s != ',') {
                return nullptr;
            }
            s++;
        }
    }

    const char* ReadArray(const char* s) {
        size_t ownLen = path.Len();
        s = SkipWs(s + 1);
        if (*s == ']') {
            return s + 1;
        }
        for (int i = 0;; i++) {
            path.AppendFormatted("[%d]", i);
            s = ReadValue(s);
            if (!s || stopped) {
                return s;
            }
            path.RemoveAt(ownLen, path.Len() - ownLen);
            s = SkipWs(s);
            if (*s == ']') {
                return s + 1;
            }
            if (*s != ',') {
                return nullptr;
            }
            s++;
        }
    }

    const char* ReadNested(const char* s, bool object) {
        if (depth >= json::kMaxNesting) {
            return nullptr;
        }
        depth++;
        const char* end = object ? ReadObject(s) : ReadArray(s);
        depth--;
        return end;
    }

    const char* ReadValue(const char* s) {
        s = SkipWs(s);
        switch (*s) {
            case '"': {
                StrBuilder value;
                s = ReadString(s + 1, value);
                if (s) {
                    Report(value.Get() ? value.Get() : "", json::Type::String);
                }
                return s;
            }
            case '[':
                return ReadNested(s, false);
            case '{':
                return ReadNested(s, true);
            case 't':
                return ReadLiteral(s, "true", json::Type::Bool);
            case 'f':
                return ReadLiteral(s, "false", json::Type::Bool);
            case 'n':
                return ReadLiteral(s, "null", json::Type::Null);
            default:
                if (*s == '-' || IsDigit(*s)) {
                    return ReadNumber(s);
                }
                return nullptr;
        }
    }
};

}  // namespace

bool ParseJson(const char* text, json::ValueVisitor* visitor) {
    if (!text || !visitor) {
        return false;
    }
    const char* s = text;
    if ((uint8_t)s[0] == 0xEF && (uint8_t)s[1] == 0xBB && (uint8_t)s[2] == 0xBF) {
        s += 3;
    }
    JsonParser parser(visitor);
    s = parser.ReadValue(s);
    if (!s) {
        return false;
    }
    if (parser.stopped) {
        return true;
    }
    return *SkipWs(s) == 0;
}
