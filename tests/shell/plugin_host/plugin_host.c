/* A minimal plugin host: one top-level X window whose id it prints on
   standard output (decimal, then a newline), then it serves events until
   killed. The viewer started with "-plugin URL <id>" puts its frame inside. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "plugin_host: no display\n");
        return 1;
    }
    int s = DefaultScreen(d);
    Window w = XCreateSimpleWindow(d, RootWindow(d, s), 40, 40, 640, 480, 0, BlackPixel(d, s), WhitePixel(d, s));
    XStoreName(d, w, "plugin host");
    XSelectInput(d, w, StructureNotifyMask | SubstructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify && e.xmap.window == w) {
            break;
        }
    }
    printf("%lu\n", (unsigned long)w);
    fflush(stdout);
    /* Data the viewer hands its host (a link's URL): the bytes wait in the
       property VPDF_COPYDATA, a client message of that type announces them. */
    Atom copydata = XInternAtom(d, "VPDF_COPYDATA", False);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify && e.xmap.window != w) {
            printf("child mapped %lu\n", (unsigned long)e.xmap.window);
            fflush(stdout);
        } else if (e.type == ClientMessage && e.xclient.message_type == copydata) {
            Atom type;
            int format;
            unsigned long n = 0, after = 0;
            unsigned char* data = NULL;
            if (XGetWindowProperty(d, w, copydata, 0, 1 << 18, True, AnyPropertyType, &type, &format, &n, &after,
                                   &data) == Success && data) {
                printf("copydata %08lx %lu %.*s\n", (unsigned long)e.xclient.data.l[0],
                       (unsigned long)e.xclient.data.l[1], (int)strnlen((const char*)data, n), (const char*)data);
                fflush(stdout);
                XFree(data);
            }
        }
    }
}
