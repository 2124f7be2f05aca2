// Signals and slots: a signal keeps the receivers connected to it, in the
// order of connection, and calls a member function of each when emitted; a
// receiver (has_slots) keeps the signals it is connected to, so that either
// side can go away first and the other forgets it.
//
// Every operation on signals and receivers runs under one process-wide lock,
// made on first use. Emitting holds it for the whole emission: a receiver
// must not connect or disconnect from another thread meanwhile (the emitting
// thread itself may, the lock is recursive).
#pragma once

#include <mutex>
#include <vector>

namespace sigslot {

// The lock every signal operation takes.
std::recursive_mutex& SignalLock();

class has_slots;

class signal_base {
  public:
    virtual ~signal_base() = default;
    // The receiver is going away: forget every connection to it.
    virtual void slot_disconnect(has_slots* receiver) = 0;
    // The receiver was copied: every connection to `from` gets a twin to `to`.
    virtual void slot_duplicate(const has_slots* from, has_slots* to) = 0;
};

// A receiver; derive from it to connect member functions to signals.
class has_slots {
  public:
    has_slots() = default;
    has_slots(const has_slots& other);
    has_slots& operator=(const has_slots&) = delete;
    virtual ~has_slots();

    // Bookkeeping used by the signals: each signal is listed at most once.
    void signal_connect(signal_base* sender);
    void signal_disconnect(signal_base* sender);
    // Disconnects from every signal (each drops all its connections to this).
    void disconnect_all();

  private:
    std::vector<signal_base*> senders;
};

template <class A1, class A2, class A3>
class signal3 : public signal_base {
  public:
    signal3() = default;
    signal3(const signal3&) = delete;
    signal3& operator=(const signal3&) = delete;
    ~signal3() override { disconnect_all(); }

    // Appends a connection to obj's member function.
    template <class T>
    void connect(T* obj, void (T::*fn)(A1, A2, A3)) {
        std::lock_guard<std::recursive_mutex> guard(SignalLock());
        connections.push_back(new Connection<T>(obj, fn));
        obj->signal_connect(this);
    }

    // Calls every connection, in the order of connection.
    void emit(A1 a1, A2 a2, A3 a3) {
        std::lock_guard<std::recursive_mutex> guard(SignalLock());
        // By index: a slot may connect or disconnect while we go.
        for (size_t i = 0; i < connections.size(); i++) {
            connections[i]->emit(a1, a2, a3);
        }
    }
    void operator()(A1 a1, A2 a2, A3 a3) { emit(a1, a2, a3); }

    // Removes the first connection to the receiver. The receiver forgets
    // the signal once no connection to it is left: a receiver that still
    // has one must tell the signal when it goes away.
    void disconnect(has_slots* receiver) {
        std::lock_guard<std::recursive_mutex> guard(SignalLock());
        for (size_t i = 0; i < connections.size(); i++) {
            if (connections[i]->dest() == receiver) {
                delete connections[i];
                connections.erase(connections.begin() + (long)i);
                break;
            }
        }
        for (ConnectionBase* c : connections) {
            if (c->dest() == receiver) {
                return;
            }
        }
        receiver->signal_disconnect(this);
    }

    // Drops every connection; each receiver forgets this signal.
    void disconnect_all() {
        std::lock_guard<std::recursive_mutex> guard(SignalLock());
        for (ConnectionBase* c : connections) {
            c->dest()->signal_disconnect(this);
            delete c;
        }
        connections.clear();
    }

    size_t connection_count() const {
        std::lock_guard<std::recursive_mutex> guard(SignalLock());
        return connections.size();
    }

    void slot_disconnect(has_slots* receiver) override {
        std::lock_guard<std::recursive_mutex> guard(SignalLock());
        size_t i = 0;
        while (i < connections.size()) {
            if (connections[i]->dest() == receiver) {
                delete connections[i];
                // The last connection takes the freed place.
                connections[i] = connections.back();
                connections.pop_back();
            } else {
                i++;
            }
        }
    }

    void slot_duplicate(const has_slots* from, has_slots* to) override {
        std::lock_guard<std::recursive_mutex> guard(SignalLock());
        size_t n = connections.size();
        for (size_t i = 0; i < n; i++) {
            if (connections[i]->dest() == from) {
                connections.push_back(connections[i]->duplicate(to));
            }
        }
    }

  private:
    struct ConnectionBase {
        virtual ~ConnectionBase() = default;
        virtual has_slots* dest() const = 0;
        virtual void emit(A1, A2, A3) = 0;
        virtual ConnectionBase* duplicate(has_slots* to) const = 0;
    };
    // The receiver is kept as its has_slots part and turned back into a T
    // only to call it: a copy's connection is made while the copy is still
    // being constructed.
    template <class T>
    struct Connection : ConnectionBase {
        Connection(has_slots* obj, void (T::*fn)(A1, A2, A3)) : obj(obj), fn(fn) {}
        has_slots* dest() const override { return obj; }
        void emit(A1 a1, A2 a2, A3 a3) override { (static_cast<T*>(obj)->*fn)(a1, a2, a3); }
        ConnectionBase* duplicate(has_slots* to) const override { return new Connection<T>(to, fn); }
        has_slots* obj;
        void (T::*fn)(A1, A2, A3);
    };

    std::vector<ConnectionBase*> connections;
};

}  // namespace sigslot
