// Reads the test display's window tree in this process: a search is asked for every 100 ms
// while a test waits for a window, and a tool process per look cost the e2e run nearly a
// tenth of its CPU time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

#include "harness.h"

namespace quillo::test {
namespace {

// Windows come and go while the tree is read; Xlib's default handler would end the test.
int ignore_error(Display*, XErrorEvent*) { return 0; }

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// _NET_WM_NAME as the toolkit sets it, else WM_NAME.
std::optional<std::string> window_name(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096,
                           False, utf8, &type, &format, &count, &rest, &data) == Success &&
        data != nullptr) {
        std::string name(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (type == utf8 && format == 8) return name;
    }
    XTextProperty text{};
    if (XGetWMName(display, window, &text) == 0 || text.value == nullptr) return std::nullopt;
    std::optional<std::string> name;
    char** list = nullptr;
    int entries = 0;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &entries) >= Success && entries > 0) {
        name = list[0];
    }
    if (list != nullptr) XFreeStringList(list);
    XFree(text.value);
    return name;
}

void collect(Display* display, Window window, const std::string& name, bool visible_only,
             std::vector<std::string>& found) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        bool shown = XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                     attributes.map_state == IsViewable;
        if ((shown || !visible_only) && window_name(display, children[i]) == name) {
            found.push_back(std::to_string(children[i]));
        }
        collect(display, children[i], name, visible_only, found);
    }
    if (children != nullptr) XFree(children);
}

}  // namespace

std::vector<std::string> windows_named(const std::string& name, bool visible_only) {
    static const auto previous = XSetErrorHandler(ignore_error);
    (void)previous;
    std::unique_ptr<Display, CloseDisplay> connection(XOpenDisplay(display().c_str()));
    if (!connection) return {};
    std::vector<std::string> found;
    collect(connection.get(), DefaultRootWindow(connection.get()), name, visible_only, found);
    return found;
}

}  // namespace quillo::test
