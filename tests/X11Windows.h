#pragma once

// Finds and closes top-level windows of another process on the X display, as
// a user would see and close them.  No window manager is assumed.

#include <string>
#include <vector>

struct _XDisplay;

class X11Windows {
public:
    // Opens the given display, or $DISPLAY.
    explicit X11Windows(const char* name = nullptr);
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    bool Opened() const { return display_ != nullptr; }
    // Top-level windows of process pid (of any, kAnyProcess) whose title
    // contains part; only mapped ones when viewable is true.
    static constexpr long kAnyProcess = -1;
    std::vector<unsigned long> Find(long pid, const std::string& part, bool viewable) const;
    // Asks the window to close, as its close button does.
    void Close(unsigned long window) const;
    // The pixels of a part of the screen, row by row, as the server holds
    // them: what the user sees, not what a program meant to draw.  Empty
    // when the part is not wholly on the screen.
    std::vector<unsigned long> Pixels(int x, int y, int width, int height) const;

private:
    std::string Title(unsigned long window) const;
    long Pid(unsigned long window) const;
    _XDisplay* display_;
};
