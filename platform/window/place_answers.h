// What a window manager owes a window for the places and sizes asked of it;
// a back end reports the window's place (ReportPlace) once it owes nothing.
//
// A window manager takes over every move and size of the windows it manages
// and answers each with a configure event, real or synthetic (some send both
// for one answer: the same place told twice, once each way). Until the last
// answer has come, what the server says is a place on the way (an earlier
// request, or one the window manager changes again); after it the server's
// place is the window's, whichever request it settled on. Events from before
// the first request still owed answer nothing; a window manager that does
// not answer is waited for kWaitMs at most.
#pragma once

#include <cstdint>

#include "platform/graphics/geometry.h"

namespace plat {

class TPlaceAnswers {
public:
    static constexpr uint64_t kWaitMs = 1000;

    // Requests more went out, the first of them numbered Serial on the connection.
    void Asked(unsigned long Serial, int Requests, uint64_t Now) {
        if (Requests <= 0) return;
        if (!Owed(Now)) {
            FOwed = 0;
            FSince = Serial;
        }
        FOwed += Requests;
        FDue = Now + kWaitMs;
    }
    // A configure event numbered Serial came, putting the window at Place.
    // True when nothing is owed any more: it answered the last request, or it
    // is the window manager's own news.
    bool Answer(unsigned long Serial, const TRect& Place, bool Synthetic, uint64_t Now) {
        const bool toldTwice = FToldOnce && Synthetic != FLastSynthetic && Place == FLastPlace;
        FToldOnce = !toldTwice;
        FLastPlace = Place;
        FLastSynthetic = Synthetic;
        if (!Owed(Now)) {
            FOwed = 0;
            return true;
        }
        if (Serial < FSince || toldTwice) return false;
        return --FOwed == 0;
    }
    bool Owed(uint64_t Now) const { return FOwed > 0 && Now < FDue; }
    // When a window manager that stays silent stops being waited for.
    uint64_t Due() const { return FDue; }

private:
    int FOwed = 0;
    unsigned long FSince = 0;
    uint64_t FDue = 0;
    bool FToldOnce = false; // the last event may be told again the other way
    TRect FLastPlace;
    bool FLastSynthetic = false;
};

} // namespace plat
