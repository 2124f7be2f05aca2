// vpdftool info: what opening a PDF finds (page count, version, document
// properties, page labels, embedded files).

#include "commands.h"
#include "command_line_password.h"

#include "base/TextOps.h"
#include "engines/PdfEngine.h"

#include <cstdlib>
#include <cstring>

namespace {

// Prints "key: value" in UTF-8; if the conversion fails, the value is printed empty.
void PrintWide(const char* key, const wchar_t* value) {
    char* utf8 = text::WideToUtf8(value);
    printf("%s: %s\n", key, utf8 ? utf8 : "");
    free(utf8);
}

// A property for which the engine returns null prints no line at all; a returned string is freed
// here.
void PrintProperty(PdfEngineImpl& engine, const char* key, DocPropertyId prop) {
    wchar_t* value = engine.GetDocProperty(prop);
    if (value) {
        PrintWide(key, value);
        free(value);
    }
}

int CmdInfo(int argc, char** argv);

}  // namespace

VPDF_COMMAND(info,
             "info",
             "info FILE [--password PW] [--fonts]",
             "page count, version, document properties, preferred layout, page labels and embedded files of a PDF; "
             "--fonts adds one \"font:\" line per font the pages use",
             CmdInfo);

namespace {

int CmdInfo(int argc, char** argv) {
    const char* file = nullptr;
    const char* password = nullptr;
    bool fonts = false;
    // --password consumes the next argument only when one follows. The first other argument is the
    // file, and a second prints the usage.
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--fonts") == 0) {
            fonts = true;
        } else if (strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
            password = argv[++i];
        } else if (!file) {
            file = argv[i];
        } else {
            return Usage(*FindCommand("info"));
        }
    }
    if (!file) {
        return Usage(*FindCommand("info"));
    }
    wchar_t* path = text::Utf8ToWide(file);
    // Load receives the --password value, or null, through pwdUI.
    CommandLinePassword pwdUI(password);
    PdfEngineImpl engine;
    bool ok = engine.Load(path, &pwdUI);
    free(path);
    if (!ok) {
        // When loading an encrypted file fails, the message tells a wrong password apart from a
        // missing one by whether --password was given.
        if (engine.WasPasswordProtected()) {
            return Fail("cannot open %s: %s", file, password ? "wrong password" : "a password is needed");
        }
        return Fail("cannot open %s", file);
    }

    printf("pages: %d\n", engine.GetPageCount());
    PrintProperty(engine, "version", DocPropertyId::PdfVersion);
    // After a successful load, this reports whether the file was password protected.
    printf("encrypted: %s\n", engine.WasPasswordProtected() ? "yes" : "no");
    // The order of this table is the order of the property lines in the output.
    static const struct {
        const char* key;
        DocPropertyId prop;
    } props[] = {
        {"title", DocPropertyId::Title},
        {"author", DocPropertyId::Author},
        {"subject", DocPropertyId::Subject},
        {"copyright", DocPropertyId::Copyright},
        {"creator", DocPropertyId::Creator},
        {"producer", DocPropertyId::Producer},
        {"creation-date", DocPropertyId::CreationDate},
        {"mod-date", DocPropertyId::ModDate},
        {"structure", DocPropertyId::PdfFileStructure},
    };
    for (const auto& p : props) {
        PrintProperty(engine, p.key, p.prop);
    }
    // Labels print only when the file defines its own, as label[1] through label[N] for N pages.
    if (engine.HasCustomPageLabels()) {
        for (int i = 1; i <= engine.GetPageCount(); i++) {
            wchar_t* label = engine.LabelOfPage(i);
            char key[32];
            snprintf(key, sizeof(key), "label[%d]", i);
            PrintWide(key, label);
            free(label);
        }
    }
    for (const PdfAttachment* a = engine.GetAttachments(); a; a = a->next) {
        printf("attachment: %s\n", a->title);
    }
    // The engine's preferred layout value, printed in hex.
    printf("layout: 0x%x\n", engine.GetPreferredLayout());
    if (fonts) {
        wchar_t* list = engine.GetDocProperty(DocPropertyId::FontList);
        if (list) {
            char* utf8 = text::WideToUtf8(list);
            // Splits the UTF-8 list in place by overwriting each newline with 0; the last line
            // needs no newline. The loop ends at the end of the text or at the first empty line,
            // so "A\nB\n" prints A and B.
            for (char* line = utf8; line && *line;) {
                char* nl = strchr(line, '\n');
                if (nl) {
                    *nl = 0;
                }
                printf("font: %s\n", line);
                line = nl ? nl + 1 : line + strlen(line);
            }
            free(utf8);
            free(list);
        }
    }
    return 0;
}

}  // namespace
