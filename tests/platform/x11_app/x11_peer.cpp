// Another X client, for the presenter's tests:
//
//   x11_peer drop WINDOW-ID ROOT-X ROOT-Y URI...
//       drops files the way a file manager does (XDND): enter, position,
//       drop, then hands over the text/uri-list when asked. Exits 0 when the
//       target accepted the drop and said it finished, 1 when it refused.
//   x11_peer close WINDOW-ID
//       asks the window to close, as a window manager's close button does
//       (WM_DELETE_WINDOW).
//   x11_peer cursor
//       prints the shown cursor: width, height, hot spot and the ARGB value
//       of its top-left pixel in hex.
//   x11_peer churn
//       connects and disconnects over and over until killed, as a script
//       running one short-lived X tool after another does, only faster.
//
// Exit code 2 on errors or when the target does not answer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Display* dpy;
Window self, target;
Atom aEnter, aPosition, aStatus, aDrop, aFinished, aSelection, aCopy, aUriList;

void Send(Atom type, long l1, long l2, long l3, long l4) {
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.display = dpy;
    m.window = target;
    m.message_type = type;
    m.format = 32;
    m.data.l[0] = (long)self;
    m.data.l[1] = l1, m.data.l[2] = l2, m.data.l[3] = l3, m.data.l[4] = l4;
    XSendEvent(dpy, target, False, NoEventMask, (XEvent*)&m);
    XFlush(dpy);
}

// The next event, waiting at most five seconds.
bool NextEvent(XEvent* ev) {
    for (int i = 0; i < 500; i++) {
        if (XPending(dpy)) {
            XNextEvent(dpy, ev);
            return true;
        }
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 10);
    }
    return false;
}

}  // namespace

int Close() {
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.display = dpy;
    m.window = target;
    m.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    m.format = 32;
    m.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    m.data.l[1] = CurrentTime;
    XSendEvent(dpy, target, False, NoEventMask, (XEvent*)&m);
    XSync(dpy, False);
    return 0;
}

int ShowCursorImage() {
    int event, error;
    if (!XFixesQueryExtension(dpy, &event, &error)) {
        fprintf(stderr, "x11_peer: no XFIXES\n");
        return 2;
    }
    XFixesCursorImage* ci = XFixesGetCursorImage(dpy);
    if (!ci) {
        return 2;
    }
    printf("%d %d %d %d %08lx\n", ci->width, ci->height, ci->xhot, ci->yhot, ci->pixels[0] & 0xFFFFFFFFul);
    XFree(ci);
    return 0;
}

// The server may drop a connection while another client goes away (see
// churn): asked again for a while, as the presenter does.
Display* Connect() {
    for (int i = 0; i < 100; i++) {
        if (Display* d = XOpenDisplay(nullptr)) {
            return d;
        }
        usleep(20000);
    }
    return nullptr;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "churn") == 0) {
        for (;;) {
            if (Display* d = XOpenDisplay(nullptr)) {
                XCloseDisplay(d);
            }
        }
    }
    if (argc == 2 && strcmp(argv[1], "cursor") == 0) {
        dpy = Connect();
        return dpy ? ShowCursorImage() : 2;
    }
    bool drop = argc >= 6 && strcmp(argv[1], "drop") == 0;
    bool close = argc == 3 && strcmp(argv[1], "close") == 0;
    if (!drop && !close) {
        fprintf(stderr, "usage: x11_peer drop WINDOW-ID ROOT-X ROOT-Y URI... | close WINDOW-ID | cursor | churn\n");
        return 2;
    }
    dpy = Connect();
    if (!dpy) {
        fprintf(stderr, "x11_peer: no display\n");
        return 2;
    }
    target = (Window)strtoul(argv[2], nullptr, 0);
    if (close) {
        return Close();
    }
    long x = atol(argv[3]), y = atol(argv[4]);
    std::string list;
    for (int i = 5; i < argc; i++) {
        list += argv[i];
        list += "\r\n";
    }
    self = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    aEnter = XInternAtom(dpy, "XdndEnter", False);
    aPosition = XInternAtom(dpy, "XdndPosition", False);
    aStatus = XInternAtom(dpy, "XdndStatus", False);
    aDrop = XInternAtom(dpy, "XdndDrop", False);
    aFinished = XInternAtom(dpy, "XdndFinished", False);
    aSelection = XInternAtom(dpy, "XdndSelection", False);
    aCopy = XInternAtom(dpy, "XdndActionCopy", False);
    aUriList = XInternAtom(dpy, "text/uri-list", False);
    XSetSelectionOwner(dpy, aSelection, self, CurrentTime);

    Send(aEnter, 5L << 24, (long)aUriList, 0, 0);
    Send(aPosition, 0, (x << 16) | (y & 0xFFFF), CurrentTime, (long)aCopy);
    bool accepted = false, finished = false, dropped = false;
    XEvent ev;
    while (!finished && NextEvent(&ev)) {
        if (ev.type == ClientMessage && ev.xclient.message_type == aStatus && !dropped) {
            accepted = ev.xclient.data.l[1] & 1;
            if (!accepted) {
                printf("refused\n");
                return 1;
            }
            Send(aDrop, 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (ev.type == ClientMessage && ev.xclient.message_type == aFinished) {
            finished = true;
            accepted = ev.xclient.data.l[1] & 1;
        } else if (ev.type == SelectionRequest) {
            XSelectionRequestEvent& req = ev.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = req.requestor;
            reply.selection = req.selection;
            reply.target = req.target;
            reply.time = req.time;
            reply.property = None;
            if (req.target == aUriList) {
                XChangeProperty(dpy, req.requestor, req.property, aUriList, 8, PropModeReplace,
                                (const unsigned char*)list.data(), (int)list.size());
                reply.property = req.property;
            }
            XSendEvent(dpy, req.requestor, False, 0, (XEvent*)&reply);
            XFlush(dpy);
        }
    }
    if (!finished) {
        fprintf(stderr, "x11_peer: no answer from the target\n");
        return 2;
    }
    printf("%s\n", accepted ? "accepted" : "refused");
    return accepted ? 0 : 1;
}
