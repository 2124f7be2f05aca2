// Pieces of the automation driver shared by its API and its script runner.
#pragma once

#include "win/driver.h"

#include <string>
#include <string_view>
#include <vector>

namespace drv::detail {

// A line on stderr, prefixed so that it stands out in a program's output.
void Log(const std::string& line);
// Logs and remembers a failure: the run ends with kFailureExit.
void RecordFailure(const std::string& what);

// The virtual keys of one chord, modifiers first and the key last; false for
// an unknown name.
bool ParseChord(std::string_view chord, std::vector<UINT>* keys);
// "left", "right", "middle", "x1", "x2".
bool ParseButton(std::string_view name, Button* button);

// The expected prompts that never came, described for the log (never the
// answers: they may be PINs).
std::vector<std::string> DescribePending();

// What the basic controls and dialogs add to their dump lines (registered
// once, before the first dump).
void RegisterBasicControlDumpers();
// A text in the dump's quoting.
std::string QuoteText(std::wstring_view text);

}  // namespace drv::detail
