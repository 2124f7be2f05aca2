// Points fontconfig at the committed fonts.conf before anything in the test
// program asks it for a font, so text layouts and pixels are the same on
// every machine.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pinned_fonts {

inline std::string FixtureDir() {
    // fontconfig reads a relative FONTCONFIG_FILE from its own folder, so
    // the path must be absolute even when __FILE__ is not (ccache builds).
    std::string here = std::filesystem::absolute(__FILE__).string();
    return here.substr(0, here.find_last_of('/')) + "/fixtures";
}

inline const bool kPinned = [] {
    setenv("FONTCONFIG_FILE", (FixtureDir() + "/fonts.conf").c_str(), 1);
    return true;
}();

}  // namespace pinned_fonts
