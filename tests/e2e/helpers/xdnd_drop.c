/* A drop from another program, as a file manager makes one: speaks the XDND
 * protocol to the window WINDOW (its X id) as if the pointer stood at X, Y of
 * the screen, offers TEXT as text/uri-list, serves it when asked and waits
 * for the target to say it has finished. Exit status 0 when the target took
 * the drop, 1 when it refused or did not answer in time, 2 for a bad call.
 *   xdnd_drop WINDOW X Y TEXT
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

static Display *dpy;
static Window source;

static Atom atom(const char *name) { return XInternAtom(dpy, name, False); }

static void send_message(Window to, const char *type, long l1, long l2, long l3, long l4) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)source;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(dpy, to, False, NoEventMask, &e);
    XFlush(dpy);
}

/* The next event, or 0 after ten seconds without one. */
static int next_event(XEvent *e) {
    int fd = ConnectionNumber(dpy);
    while (!XPending(dpy)) {
        fd_set in;
        struct timeval limit = {10, 0};
        FD_ZERO(&in);
        FD_SET(fd, &in);
        if (select(fd + 1, &in, NULL, NULL, &limit) <= 0) return 0;
    }
    XNextEvent(dpy, e);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: xdnd_drop WINDOW X Y TEXT\n");
        return 2;
    }
    Window target = (Window)strtoul(argv[1], NULL, 0);
    long x = atol(argv[2]), y = atol(argv[3]);
    const char *text = argv[4];
    dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "xdnd_drop: no display\n");
        return 1;
    }
    source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom uri_list = atom("text/uri-list"), selection = atom("XdndSelection");
    XSetSelectionOwner(dpy, selection, source, CurrentTime);

    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char *data = NULL;
    long version = 0;
    if (XGetWindowProperty(dpy, target, atom("XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count, &rest,
                           &data) == Success && data && count == 1)
        version = (long)*(Atom *)data;
    if (data) XFree(data);
    if (version < 2) {
        fprintf(stderr, "xdnd_drop: the window takes no drops\n");
        return 1;
    }
    if (version > 5) version = 5;
    send_message(target, "XdndEnter", version << 24, (long)uri_list, 0, 0);
    send_message(target, "XdndPosition", 0, (x << 16) | (y & 0xffff), CurrentTime, (long)atom("XdndActionCopy"));

    int dropped = 0;
    for (;;) {
        XEvent e;
        if (!next_event(&e)) {
            fprintf(stderr, "xdnd_drop: no answer\n");
            return 1;
        }
        if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus") && !dropped) {
            if (!(e.xclient.data.l[1] & 1)) {
                send_message(target, "XdndLeave", 0, 0, 0, 0);
                fprintf(stderr, "xdnd_drop: refused\n");
                return 1;
            }
            send_message(target, "XdndDrop", 0, CurrentTime, 0, 0);
            dropped = 1;
        } else if (e.type == SelectionRequest) {
            XSelectionRequestEvent *r = &e.xselectionrequest;
            XEvent reply;
            memset(&reply, 0, sizeof reply);
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r->requestor;
            reply.xselection.selection = r->selection;
            reply.xselection.target = r->target;
            reply.xselection.time = r->time;
            reply.xselection.property = r->property;
            XChangeProperty(dpy, r->requestor, r->property, r->target, 8, PropModeReplace,
                            (const unsigned char *)text, (int)strlen(text));
            XSendEvent(dpy, r->requestor, False, NoEventMask, &reply);
            XFlush(dpy);
        } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
            return 0;
        }
    }
}
