#pragma once
// In the sanitizer build the program's application object pauses the leak checker while
// application event filters that are not the program's handle a key typed into a window:
// Qt's accessibility bridge drops its held-back copy of such a key when the window is gone
// before the answer comes. The program's own application-wide filters open an
// OwnFilterChecked first, so that what they do runs checked all the same.

namespace quorvel {

class OwnFilterChecked {
public:
    OwnFilterChecked();
    ~OwnFilterChecked();
    OwnFilterChecked(const OwnFilterChecked&) = delete;
    OwnFilterChecked& operator=(const OwnFilterChecked&) = delete;

private:
    // Read only in the sanitizer build.
    [[maybe_unused]] bool resumed_ = false;
};

// Whether that pause is on; set by the application object. GUI thread only.
void setForeignFilterPause(bool paused);

}  // namespace quorvel
