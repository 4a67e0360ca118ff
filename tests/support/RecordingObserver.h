// An observer that records what it is told and may act on each call.
#ifndef LOCKOUT_TESTS_RECORDINGOBSERVER_H
#define LOCKOUT_TESTS_RECORDINGOBSERVER_H

#include <lockout/ILockoutPart.h>

#include <stdint.h>

#include <functional>
#include <vector>

class CRecordingObserver final : public ILockoutObserver
{
public:
    void LOCKOUT_THISCALL OnLockout(int32_t duration) override
    {
        Told.push_back(duration);
        if (OnTold)
            OnTold(duration);
    }

    std::vector<int32_t> Told;
    std::function<void(int32_t)> OnTold;
};

#endif
