/*
 * Finds other programs' windows, asks them to close and reads pixels off the screen, over one Xlib
 * connection that lives as long as the object. Find filters the root window's children by process,
 * title and map state, which it learns from the windows themselves. A window may vanish between
 * two requests, so a failed one means no match, not an error. Without a display Find and Pixels
 * give nothing; the other methods need one that is open.
 */
#include "X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Windows come and go while they are looked at; a vanished one is no error.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

X11Windows::X11Windows(const char* name) : display_(XOpenDisplay(name))
{
    // The handler holds for the whole process, not for this connection alone. Xlib's default one
    // would end the test at the first window that has gone.
    XSetErrorHandler(IgnoreErrors);
}

X11Windows::~X11Windows()
{
    if (display_)
        XCloseDisplay(display_);
}

std::string X11Windows::Title(unsigned long window) const
{
    const Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so at most 4096 bytes of title are read. An absent property
    // also gives Success, but with no data.
    if (XGetWindowProperty(display_, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

long X11Windows::Pid(unsigned long window) const
{
    const Atom netPid = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display_, window, netPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data) {
        // Xlib hands over items of format 32 as longs, whatever a long's size, hence the cast.
        if (count == 1)
            pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

std::vector<unsigned long> X11Windows::Find(long pid, const std::string& part, bool viewable) const
{
    std::vector<unsigned long> found;
    if (!display_)
        return found;
    XSync(display_, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // With no window manager to reparent them, top-level windows are direct children of the root,
    // so one level is enough.
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        if ((pid != kAnyProcess && Pid(children[i]) != pid) || Title(children[i]).find(part) == std::string::npos)
            continue;
        XWindowAttributes attributes{};
        if (viewable
            && (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable))
            continue;
        found.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

void X11Windows::Close(unsigned long window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

std::vector<unsigned long> X11Windows::Pixels(int x, int y, int width, int height) const
{
    std::vector<unsigned long> pixels;
    if (!display_ || width <= 0 || height <= 0)
        return pixels;
    // An area reaching off the screen is an error to the server; the handler swallows it and the
    // image comes back null.
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back(XGetPixel(image, column, row));
    XDestroyImage(image);
    return pixels;
}
