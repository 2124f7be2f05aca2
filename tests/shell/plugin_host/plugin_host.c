/* A minimal plugin host: one top-level X window whose id it prints on
   standard output (decimal, then a newline), then it serves events until
   killed. The viewer started with "-plugin URL <id>" puts its frame inside. */
#include <X11/Xlib.h>
#include <stdio.h>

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
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify && e.xmap.window != w) {
            printf("child mapped %lu\n", (unsigned long)e.xmap.window);
            fflush(stdout);
        }
    }
}
