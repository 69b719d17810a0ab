// COM, as far as the program uses it: a thread's apartment, and objects of in-process servers
// created by their class ids. Off Windows there is no COM: nothing is entered, nothing is created.
#pragma once

#include <string>

namespace platform {

// COM for the calling thread as a single-threaded apartment, for as long as the object lives.
// Nothing to do off Windows.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool entered_ = false;
};

// A new object of the in-process server registered for classId ("{...}"), asked for the
// interface interfaceId ("{...}"): the interface pointer with one reference, or null when either
// id does not parse or the object cannot be made (always null off Windows).
void* CreateInProcessComObject(const std::string& classId, const std::string& interfaceId);

}  // namespace platform
