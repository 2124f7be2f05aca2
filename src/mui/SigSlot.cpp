// The process-wide signal lock and the receiver's side of the bookkeeping.
#include "mui/SigSlot.h"

#include <algorithm>

namespace sigslot {

std::recursive_mutex& SignalLock() {
    // Made on first use and never destroyed: receivers may go away during
    // static destruction.
    static std::recursive_mutex* lock = new std::recursive_mutex();
    return *lock;
}

has_slots::has_slots(const has_slots& other) {
    std::lock_guard<std::recursive_mutex> guard(SignalLock());
    for (signal_base* s : other.senders) {
        s->slot_duplicate(&other, this);
        senders.push_back(s);
    }
}

has_slots::~has_slots() {
    disconnect_all();
}

void has_slots::signal_connect(signal_base* sender) {
    std::lock_guard<std::recursive_mutex> guard(SignalLock());
    if (std::find(senders.begin(), senders.end(), sender) == senders.end()) {
        senders.push_back(sender);
    }
}

void has_slots::signal_disconnect(signal_base* sender) {
    std::lock_guard<std::recursive_mutex> guard(SignalLock());
    auto it = std::find(senders.begin(), senders.end(), sender);
    if (it != senders.end()) {
        senders.erase(it);
    }
}

void has_slots::disconnect_all() {
    std::lock_guard<std::recursive_mutex> guard(SignalLock());
    std::vector<signal_base*> list;
    list.swap(senders);
    for (signal_base* s : list) {
        s->slot_disconnect(this);
    }
}

}  // namespace sigslot
