/*
 * Tests the restrictions policy: loading it from an ini file in a folder or falling back to
 * defaults, parsing policy text into permission bits and two global lists (link schemes and
 * launchable file types), and the checks that use them: opening links, launching files, plugin URL
 * messages and turning file: URIs into paths. Each parse rewrites gLinkSchemes and
 * gLaunchableFileTypes, so tests read the lists straight after the parse they belong to. The
 * fixture gives each test a temporary folder and resets gRestrictionBits afterwards, because
 * several tests assign that global directly.
 */
#include "shell/Restrictions.h"

#include "base/TextOps.h"
#include "base/WinUtil.h"

#include "test_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// Joins the items with commas and no leading separator, so an empty list gives "" and {"audio",
// "video"} gives "audio,video".
std::string Joined(const GrowArray<char*>& list) {
    std::string s;
    for (const char* item : list) {
        s += s.empty() ? "" : ",";
        s += item;
    }
    return s;
}

uint32_t Parse(const std::string& text) {
    // Passes the byte count explicitly, so the empty-text case parses zero bytes.
    return ParseRestrictionsPolicy(text.data(), text.size());
}

class RestrictionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = tmp.path;
        // The wide copy is heap-allocated here and owned by the fixture until TearDown frees it.
        wdir = text::Utf8ToWide(dir.c_str());
    }
    void TearDown() override {
        free(wdir);
        // Later tests and the link and launch checks read this global, so it goes back to fully
        // unrestricted.
        gRestrictionBits = Perm_All;
    }
    TempDir tmp{"restrict_test"};
    std::string dir;
    wchar_t* wdir = nullptr;
};

}  // namespace

TEST_F(RestrictionsTest, NoFile) {
    // With no policy file, the unrestricted load grants everything and fills the default lists.
    // The restricted load grants only Perm_RestrictedUse and empties the scheme list, which shows
    // that each load refills the lists.
    EXPECT_EQ(LoadRestrictionsPolicy(false, wdir), (uint32_t)Perm_All);
    EXPECT_EQ(Joined(gLinkSchemes), "http,https,mailto,file");
    EXPECT_EQ(Joined(gLaunchableFileTypes), "audio,video");
    EXPECT_EQ(LoadRestrictionsPolicy(true, wdir), (uint32_t)Perm_RestrictedUse);
    EXPECT_EQ(Joined(gLinkSchemes), "");
}

TEST_F(RestrictionsTest, FileWins) {
    // Once the file exists it decides the bits whatever the first argument says, so both calls
    // must return the same value.
    std::ofstream(dir + "/VelloranPDF_Restrict.ini") << "[Policies]\nDiskAccess = 1\nPrinterAccess = 1\n";
    uint32_t bits = LoadRestrictionsPolicy(true, wdir);
    EXPECT_EQ(bits, Perm_RestrictedUse | Perm_DiskAccess | Perm_PrinterAccess);
    EXPECT_EQ(LoadRestrictionsPolicy(false, wdir), bits);
}

TEST_F(RestrictionsTest, PolicyTexts) {
    struct {
        const char* text;
        uint32_t bits;
        const char* schemes;
        const char* types;
    } cases[] = {
        {"", Perm_RestrictedUse, "", ""},
        {"Policies [\n]\n", Perm_RestrictedUse, "", ""},
        {"Policies [\nPrinterAccess = 1\n]\n", Perm_RestrictedUse | Perm_PrinterAccess, "", ""},
        // Names ignore case; non-zero integers grant, "0", "no" and "x" do not.
        {"policies [\ninternetaccess = 2\nCOPYSELECTION = -1\nSavePreferences = 0\nFullscreenAccess = yes\n"
         "RegistryAccess = 1x\n]\n",
         Perm_RestrictedUse | Perm_InternetAccess | Perm_CopySelection | Perm_RegistryAccess, "", ""},
        {"Policies [\nDiskAccess = 1\nLinkProtocols = HTTP; Mailto\nSafeFileTypes = Audio:video,,text\n]\n",
         Perm_RestrictedUse | Perm_DiskAccess, "http,mailto", "audio,video,text"},
        // Without disk access the lists grant nothing.
        {"Policies [\nLinkProtocols = http\n]\n", Perm_RestrictedUse, "", ""},
        {"[Policies]\nDiskAccess = 1\nInternetAccess = 1\nSavePreferences = 1\nRegistryAccess = 1\n"
         "PrinterAccess = 1\nCopySelection = 1\nFullscreenAccess = 1\n",
         Perm_RestrictedUse | 0x7F, "", ""},
    };
    // Bits and both lists are checked after the same Parse, since the lists are global state left
    // by the latest parse.
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(c.text), c.bits) << c.text;
        EXPECT_EQ(Joined(gLinkSchemes), c.schemes) << c.text;
        EXPECT_EQ(Joined(gLaunchableFileTypes), c.types) << c.text;
    }
    // The signature-removal right comes from no file.
    EXPECT_EQ(Parse("[Policies]\nDiskAccess = 1\n") & Perm_RemoveSignature, 0u);
}

TEST_F(RestrictionsTest, LinksNeedAllowedSchemes) {
    // Only an unknown scheme is listed, so ftp is refused. Text with no scheme, or with an empty
    // scheme before the colon, is refused as well.
    gRestrictionBits = Parse("Policies [\nDiskAccess = 1\nLinkProtocols = nosuchscheme\n]\n");
    ScopedEnv path("PATH", "/nonexistent");  // nothing could be started anyway
    EXPECT_FALSE(OpenLinkInBrowser(L"ftp://host/file"));
    EXPECT_FALSE(OpenLinkInBrowser(L"no scheme at all"));
    EXPECT_FALSE(OpenLinkInBrowser(L":empty"));
    // Without DiskAccess the scheme list stays empty, so even http is refused.
    gRestrictionBits = Parse("Policies [\nPrinterAccess = 1\n]\n");
    EXPECT_FALSE(OpenLinkInBrowser(L"http://example.org/"));
}

TEST_F(RestrictionsTest, LaunchNeedsPerceivedType) {
    ScopedEnv reg("VPDF_REGISTRY", dir.c_str());
    WriteRegStr(HKEY_CURRENT_USER, L"Software\\Classes\\.ogg", L"PerceivedType", L"Audio");
    std::string ogg = dir + "/song.ogg";
    std::ofstream(ogg) << "x";
    // Widening byte by byte is enough here because the temporary path is ASCII.
    std::wstring wogg(ogg.begin(), ogg.end());
    ScopedEnv path("PATH", "/nonexistent");
    gRestrictionBits = Parse("Policies [\nDiskAccess = 1\nSafeFileTypes = video\n]\n");
    // The .ogg extension maps to the perceived type "Audio", which is not in a list holding only
    // video.
    EXPECT_FALSE(LaunchFileIfSafe(wogg.c_str()));  // type not listed
    gRestrictionBits = Parse("Policies [\nDiskAccess = 1\nSafeFileTypes = *\n]\n");
    EXPECT_FALSE(LaunchFileIfSafe(L"/tmp/no-type.unknownext"));  // no type at all
    gRestrictionBits = Parse("Policies [\nSafeFileTypes = *\n]\n");
    EXPECT_FALSE(LaunchFileIfSafe(wogg.c_str()));  // no disk access
}

TEST_F(RestrictionsTest, PluginUrlLimit) {
    char* data = nullptr;
    uint32_t size = 0;
    std::wstring url = L"http://h/" + std::wstring(4096 - 10, L'a');  // 4095 bytes and the zero
    ASSERT_TRUE(PluginUrlMessage(url.c_str(), &data, &size));
    EXPECT_EQ(size, 4096u);
    free(data);
    url += L"b";
    EXPECT_FALSE(PluginUrlMessage(url.c_str(), &data, &size));
    EXPECT_EQ(data, nullptr);
}

TEST_F(RestrictionsTest, FileUriPaths) {
    struct {
        const wchar_t* uri;
        const wchar_t* path;  // null: none
    } cases[] = {
        {L"file:///a/b%20c.pdf#page=2", L"/a/b c.pdf"},
        {L"FILE://LocalHost/a/b c.pdf?x=1", L"/a/b c.pdf"},
        {L"file:/a/b.pdf", L"/a/b.pdf"},
        {L"file:sub/x.pdf", L"sub/x.pdf"},
        {L"file:%2e%2e%2Fup.mp3", L"../up.mp3"},
        {L"file:caf%C3%A9.pdf", L"caf\u00e9.pdf"},
        {L"file:100%.pdf", L"100%.pdf"},  // not an escape: kept
        {L"file://server/share/x.pdf", nullptr},
        {L"file://localhost", nullptr},
        {L"file:", nullptr},
        {L"file:#page=1", nullptr},
        {L"file:a%00b.pdf", nullptr},
        {L"http://host/x.pdf", nullptr},
        {L"files:x.pdf", nullptr},
    };
    for (const auto& c : cases) {
        wchar_t* got = FileUriToPath(c.uri);
        if (c.path) {
            EXPECT_STREQ(got, c.path) << text::WideToUtf8(c.uri);
        } else {
            EXPECT_EQ(got, nullptr) << text::WideToUtf8(c.uri);
        }
        // Both branches free the result; for the null cases this is free(nullptr), which does
        // nothing.
        free(got);
    }
}

TEST_F(RestrictionsTest, FileUrisAreNeverOpenedAsUrls) {
    // Whatever the lists allow: the desktop's opener would run a program a
    // file: URL names.
    gRestrictionBits = Parse("Policies [\nDiskAccess = 1\nLinkProtocols = file, http\nSafeFileTypes = *\n]\n");
    // An xdg-open that starts and does nothing.
    std::ofstream(dir + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    // The script must be executable to be found through PATH. Because it exits 0, the http open
    // succeeds, which shows the file: refusals come from the scheme check and not from a failed
    // launch.
    chmod((dir + "/xdg-open").c_str(), 0755);
    ScopedEnv path("PATH", dir.c_str());
    EXPECT_TRUE(OpenLinkInBrowser(L"http://example.org/"));
    // The scheme list matches "FILE" despite the case, yet opening a file: URL is still refused.
    EXPECT_TRUE(LinkSchemeAllowed(L"FILE:///bin/sh"));
    EXPECT_FALSE(OpenLinkInBrowser(L"file:///bin/sh"));
    EXPECT_FALSE(OpenLinkInBrowser(L"File:sub/x.mp3"));
}
