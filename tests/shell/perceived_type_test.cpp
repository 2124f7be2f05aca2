// The perceived type of an extension by the system's MIME database, which
// decides what links may launch when the registry names no type.
#include "shell/Restrictions.h"

#include "test_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

TEST(PerceivedType, FromTheMimeDatabase) {
    TempDir tmp("vpdf-mime");
    const std::string& dir = tmp.path;
    mkdir((dir + "/user").c_str(), 0700);
    mkdir((dir + "/user/mime").c_str(), 0700);
    mkdir((dir + "/sys").c_str(), 0700);
    mkdir((dir + "/sys/mime").c_str(), 0700);
    // The user's list comes first; of one list the first line (the heaviest).
    std::ofstream(dir + "/user/mime/globs2") << "# comment\n50:video/x-mine:*.mine\n";
    std::ofstream(dir + "/sys/mime/globs2") << "80:audio/ogg:*.oga\n50:video/ogg:*.oga\n50:video/mp4:*.MP4\n"
                                               "50:application/x-shellscript:*.sh\n50:text/plain:*.txt\n"
                                               "50:image/png:*.png\n50:video/x-mine:*.other\nbroken line\n";
    ScopedEnv home("XDG_DATA_HOME", (dir + "/user").c_str());
    ScopedEnv dirs("XDG_DATA_DIRS", (dir + "/sys").c_str());
    struct {
        const wchar_t* ext;
        const char* want;
    } cases[] = {
        {L".oga", "audio"}, {L".mp4", "video"}, {L".Mp4", "video"}, {L".txt", "text"},  {L".png", "image"},
        {L".mine", "video"}, {L".sh", ""},      {L"", ""},          {L"mp4", ""},        {nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PerceivedTypeFromMimeDatabase(c.ext), c.want) << (c.ext ? c.ext : L"(null)");
    }
}
