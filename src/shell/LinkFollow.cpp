// Following a link's destination from the canvas, the outline and the
// signatures tree: always through a link navigator (LinkNavigator.h), the
// one home of what a link may do. A window without its own navigator (made
// before the navigator was installed) borrows one for the call.
#include "shell/ShellWindows.h"
#include "shell/DisplayModel.h"
#include "shell/LinkNavigator.h"
#include "shell/WindowInfo.h"

void FollowLinkDestination(WindowInfo* win, PageDestination* dest) {
    if (!dest || !win || !win->dm || !win->dm->GetEngine()) {
        return;
    }
    if (win->links) {
        win->links->FollowLink(dest);
        return;
    }
    LinkNavigator navigator(win);
    navigator.FollowLink(dest);
}
