// The password a command was given, handed to the engine when it asks.
#pragma once

#include "base/TextOps.h"
#include "engines/PdfEngine.h"

// Answers the password request once with the password from the command
// line, then gives up.
class CommandLinePassword : public PasswordUI {
  public:
    explicit CommandLinePassword(const char* password) : password(password) {}
    wchar_t* AskPassword(const wchar_t*, const unsigned char*, unsigned char*, bool*) override {
        if (asked || !password) {
            return nullptr;
        }
        asked = true;
        return text::Utf8ToWide(password);
    }

  private:
    const char* password;
    bool asked = false;
};
