#include "shell/AppMain.h"

int main(int argc, char** argv) {
    return AppMain(GetModuleHandleW(nullptr), argc, argv);
}
