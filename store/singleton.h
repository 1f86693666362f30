#pragma once

// Singleton<T>::instance() gives the one process-wide T, created on the
// first call and the same on every later call. Callers never free it; it is
// destroyed with the other statics when the process exits normally.
//
// Threads: instance() may be called from any thread (the object is made
// once); the T itself says how it may be used. setStandIn is for tests, on
// the thread that runs them, while no other thread calls instance().
template <typename T>
class Singleton {
public:
    static T* instance()
    {
        if (T* standIn = standInSlot())
            return standIn;
        static T object;
        return &object;
    }

    // Makes instance() answer `standIn` (nullptr restores the real object).
    // Only tests use this, to put a scripted service in front of the code
    // under test; the program never does.
    static void setStandIn(T* standIn) { standInSlot() = standIn; }

private:
    static T*& standInSlot()
    {
        static T* slot = nullptr;
        return slot;
    }
};
