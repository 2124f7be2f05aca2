#include "shell/AppMain.h"

#include "base/Log.h"
#include "resources/resource.h"
#include "shell/AppTools.h"
#include "shell/CommandLine.h"
#include "shell/Prefs.h"
#include "shell/Restrictions.h"
#include "signlib/CertMaintenance.h"

#include "win/file.h"
#include "win/com.h"
#include "win/gdiplus.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Brings the machine's certificate stores up to date and ends; it creates no
// window, so it runs without a display. The results only go to the trace:
// the mode is started by installers, which look at nothing but the exit code.
int RunCertificateMaintenance(HINSTANCE instance) {
    OleInitialize(nullptr);
    setlocale(LC_ALL, "C");
    // The start-up every run of the program makes, up to the point where
    // this mode branches off.
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartupInput gdiplusInput;
    bool gdiplus = GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr) == Gdiplus::Ok;

    HRESULT hr = DeleteRSADiscardCert();
    LogFW(L"DeleteRSADiscardCert: 0x%08x", hr);
    hr = DeleteSM2DiscardCert();
    LogFW(L"DeleteSM2DiscardCert: 0x%08x", hr);
    hr = ImportCertificateChainfromResoure(instance, IDR_CERTIFICATE_CHAINS_RSA);
    LogFW(L"ImportCertificateChainfromResoure(RSA_Operation): 0x%08x", hr);
    hr = ImportCertificateChainfromResoure(instance, IDR_CERTIFICATE_CHAINS_SM2);
    LogFW(L"ImportCertificateChainfromResoure(SM2_Operation): 0x%08x", hr);

    if (gdiplus) {
        GdiplusShutdown(gdiplusToken);
    }
    OleUninitialize();
    return 0;
}

// "-register-for-pdf": writes the association and ends (exit code 1, as
// every run that exits at once).
bool RunRegisterForPdf(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; i++) {
        args.push_back(OsPathToWide(argv[i]));
    }
    StartupOptions options;
    options.ParseArgs(args);
    if (!options.registerForPdf) {
        return false;
    }
    gRestrictionBits = LoadRestrictionsPolicy(options.restrict);
    prefs::Load();
    RegisterAsPdfHandler();
    prefs::Save();
    FreeGlobalPrefs();
    return true;
}

}  // namespace

bool IsImportCertCommandLine(int argc, char** argv) {
    return argc > 1 && argv[1] && strncmp(argv[1], kImportCertArgument, sizeof(kImportCertArgument) - 1) == 0;
}

int AppMain(HINSTANCE instance, int argc, char** argv) {
    RegisterTraceProvider();
    int code;
    if (IsImportCertCommandLine(argc, argv)) {
        code = RunCertificateMaintenance(instance);
    } else if (RunRegisterForPdf(argc, argv)) {
        code = 1;
    } else {
        fprintf(stderr,
                "velloranpdf: the viewer is not built yet: this version runs only the certificate maintenance "
                "(velloranpdf -importcert).\n");
        code = 1;
    }
    UnregisterTraceProvider();
    return code;
}
