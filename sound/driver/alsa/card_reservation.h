// A sound card taken from the desktop's sound server the way the desktop agrees on: the device
// reservation on the session bus (org.freedesktop.ReserveDevice1.Audio<card>), which PipeWire's
// and PulseAudio's ALSA monitors hold while they use a card and give up when asked by a program
// of higher priority. Held for as long as the object lives; given back when it goes, so the sound
// server takes the card again. While we hold it we give it to nobody who asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sound::driver::alsa {

// How long each step on the session bus may take (platform milliseconds): connecting (with the
// bus's authentication), a call to the bus itself or to a holder, and a holder's closing of the
// card before it answers a request to release it.
constexpr std::uint32_t kBusConnectMs = 3000;
constexpr std::uint32_t kBusCallMs = 2000;
constexpr std::uint32_t kReleaseAnswerMs = 5000;

class CardReservation {
public:
    enum class Outcome {
        kReserved,     // ours until destroyed
        kRefused,      // the holder keeps the card (or did not answer the request)
        kNoAnswer,     // the session bus is there but does not answer: nothing can be asked
        kUnavailable,  // no session bus: nothing to ask
    };

    // Asks for the card: takes the reservation when nobody holds it, else asks its holder to
    // release it and takes it over. holder receives the holder's application name when the
    // holder says it (empty otherwise), as it came. Every step is bounded (above) and cancelled
    // at its bound; the bus is spoken to on a thread of its own while the calling thread waits
    // (the window thread keeping its windows drawn, platform/window_thread_wait.h).
    static std::unique_ptr<CardReservation> Acquire(int card, Outcome* outcome, std::string* holder);

    ~CardReservation();
    CardReservation(const CardReservation&) = delete;
    CardReservation& operator=(const CardReservation&) = delete;

    struct State;

private:
    explicit CardReservation(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace sound::driver::alsa
