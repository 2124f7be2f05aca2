// The program's start-up, message loop and shutdown. AppMain brings every
// part up in a fixed order, handles the command-line files (printing,
// forwarding to a running instance, or opening them), runs the message loop
// and ends the process with _exit-like ExitProcess: the render thread may
// still run then, and no static destructor may pull things from under it.
#pragma once

#include "win/module.h"
#include "win/window.h"

#include <string>
#include <vector>

struct StartupOptions;
struct WindowInfo;

// The first argument text that selects the certificate-maintenance mode;
// an argument that begins with it selects the mode too.
constexpr char kImportCertArgument[] = "-importcert";

// Whether the arguments (argv[1] ... argv[argc-1]) select the
// certificate-maintenance mode.
bool IsImportCertCommandLine(int argc, char** argv);

// Runs the program; the result is the process exit code (the interactive
// branch ends the process itself). WinMain (main.cpp) calls it between
// registering and unregistering the event-trace provider.
int AppMain(HINSTANCE instance, int argc, char** argv);

// The message loop: accelerators go to the frame of the document window
// that owns a message. Returns the quit message's wParam.
int PumpMessages();
// Makes gRenderCache (and its render thread) once.
bool CreateRenderCache();
// Shared cursors, the message font and the out-of-date mark.
bool InitGlobalResources(HINSTANCE instance);
bool RegisterWindowClasses(HINSTANCE instance);
void SetupAppCrashHandler();
// The crash message in the crash box process: a message box when there is a
// display; else the text on standard error, and no OK.
int ShowCrashBox(const wchar_t* text, const wchar_t* caption);
void InitUIAutomationEntryPoints();

// Copies the settings' defaults into the options, then parses the
// arguments over them.
void ParseCommandLineWithPrefs(StartupOptions& options, const std::vector<std::wstring>& args);

// The commands that forward one file to a running instance, in order.
std::vector<std::wstring> ForwardCommandsForFile(const StartupOptions& options, const wchar_t* file, bool isFirst);
void ForwardFileToRunningInstance(const StartupOptions& options, const wchar_t* file, bool isFirst);
// Sends one command to the running instance; set by the instance-to-instance
// channel. Null: nothing can be forwarded.
extern bool (*gSendDdeCommandHook)(const wchar_t* command);

// Opens one command-line file and applies the options to the first one.
WindowInfo* OpenFileFromCommandLine(const wchar_t* file, StartupOptions& options, bool isFirst);

// Plugin mode: the viewer inside a host window.
bool EnterPluginMode(StartupOptions& options);
// The "#page=3&nameddest=intro" part of a plugin URL into *page and
// *namedDest (new text or left alone).
void ParsePluginUrlFragment(const wchar_t* url, int* page, wchar_t** namedDest);
void AdoptPluginHostWindow(WindowInfo* win, HWND host);
// The existing local file a plugin URL names (an absolute path or a file://
// URL, the fragment left out) as new text; null for anything else.
wchar_t* PluginUrlLocalPath(const wchar_t* url);
